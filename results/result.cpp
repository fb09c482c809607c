// Result records: building result lines and reading their fields back.
#include "results/result.h"

#include "core/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// x in fixed-point notation with n decimals (the "%.<n>lf" form).
std::string fixed(double x, int n)
{
    // A negative precision passed through "*" counts as omitted and would print six decimals, so
    // it is raised to 0 first.
    n = std::max(n, 0);
    // The first call only measures. The buffer then fits whatever length x needs, and the second
    // call's terminator lands on the string's own closing null.
    int len = snprintf(nullptr, 0, "%.*f", n, x);
    std::string s((size_t)std::max(len, 0), '\0');
    snprintf(s.data(), s.size() + 1, "%.*f", n, x);
    return s;
}

bool isdigitc(char c)
{
    return c >= '0' && c <= '9';
}

int countdigits(const char* p)
{
    int n = 0;
    while (isdigitc(p[n]))
        n++;
    return n;
}

// Appends the fields after the score(s) and sets the score from the line.
// Exactly one of checksum and storedbytes is used: the function when given, else the bytes.
Result finishline(const Genome* g, std::string line, double work, const char* version, const char* lattice,
                  const char* trailer, const ResultFormat& format, ChecksumFn checksum,
                  const std::string* storedbytes)
{
    Result r;
    r.genome = Genome_text(g);
    // strtod stops at the first comma, so a line starting "12.3,12.4" gets the score 12.3. The
    // value is the printed, rounded one, not the double the caller held.
    r.score = strtod(line.c_str(), nullptr);
    if (format.workunit) {
        line += " (" + fixed(work, format.workdecimals) + " " + *format.workunit + ")";
    }
    if (version)
        line += std::string(" [") + version + "]";
    if (lattice)
        line += std::string(" <") + lattice + ">";
    std::string bytes;
    // Kept apart from bytes because the two sources treat emptiness differently: an empty result
    // from the checksum function still writes " {}", while empty stored bytes leave the field out.
    bool signedline = false;
    if (checksum) {
        // The function sees the line with scores, work, version and lattice, but without braces
        // and trailer. Moving a field across this point changes what it is given, and so the
        // checksum of new lines.
        bytes = checksum(r.genome.c_str(), line.c_str());
        signedline = true;
    } else if (storedbytes && !storedbytes->empty()) {
        bytes = *storedbytes;
        signedline = true;
    }
    if (signedline) {
        static const char hex[] = "0123456789ABCDEF";
        line += " {";
        // Counts down from the last byte: the bytes 1B, 0A are written as "0A1B".
        // Result_storedchecksum reverses this, so both must change together.
        for (size_t i = bytes.size(); i-- > 0;) {
            unsigned char b = (unsigned char)bytes[i];
            line += hex[b >> 4];
            line += hex[b & 15];
        }
        line += "}";
    }
    // An empty trailer still adds its space; only a null one adds nothing.
    if (trailer)
        line += std::string(" ") + trailer;
    r.text = std::move(line);
    return r;
}

// A number from a binary record: magnitudes of 1e80 or more (and non-numbers) are written as 0.
double sane(double x)
{
    return std::isnan(x) || std::fabs(x) >= 1e80 ? 0 : x;
}

int hexvalue(char c)
{
    if (isdigitc(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

ResultFormat resultformat_client()
{
    ResultFormat f;
    f.workunit = "Mpts";
    return f;
}

Result Result_make(const char* genometext, const char* resulttext, double score)
{
    Result r;
    r.genome = genometext;
    r.text = resulttext;
    r.score = score;
    return r;
}

void Result_free(Result* r)
{
    r->genome.clear();
    r->genome.shrink_to_fit();
    r->text.clear();
    r->text.shrink_to_fit();
}

double roundtodecimals(double x, int n)
{
    // With x = 12.34567 and n = 2 the unit is 0.01, floor(1234.567 + 0.5) is 1235, and the result
    // is about 12.35. Halves go upward for negative numbers too: -2.5 at n = 0 becomes -2.
    double unit = std::pow(0.1, n);
    return std::floor(x / unit + 0.5) * unit;
}

Result Result_newline(const Genome* g, double score, double work, const char* version, const char* lattice,
                      const char* trailer, const ResultFormat& format, ChecksumFn checksum)
{
    return finishline(g, fixed(score, format.scoredecimals), work, version, lattice, trailer, format, checksum,
                      nullptr);
}

Result Result_queueline(const Genome* g, const std::vector<double>& scores, double work, const char* version,
                        const char* lattice, const char* trailer, const ResultFormat& format, ChecksumFn checksum)
{
    // With no scores the line starts without a number, and finishline reads the score as 0.
    std::string line;
    for (size_t i = 0; i < scores.size(); i++) {
        if (i)
            line += ",";
        line += fixed(scores[i], format.scoredecimals);
    }
    return finishline(g, line, work, version, lattice, trailer, format, checksum, nullptr);
}

Result Result_binline(const Genome* g, double score, double work, const char* version, const char* lattice,
                      const std::string& checksumbytes, const char* trailer, const ResultFormat& format)
{
    return finishline(g, fixed(sane(score), format.scoredecimals), sane(work), version, lattice, trailer, format,
                      nullptr, &checksumbytes);
}

std::vector<double> Result_scores(const char* text)
{
    // The run ends at the space before the work field, so digits of later fields are never taken
    // for scores. A line beginning "TEST" has a run of length 0.
    size_t n = strspn(text, "0123456789,-.");
    std::vector<double> scores;
    if (n == 0)
        return scores;
    std::string run(text, n);
    for (size_t start = 0;;) {
        size_t comma = run.find(',', start);
        std::string part = run.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        scores.push_back(strtod(part.c_str(), nullptr));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return scores;
}

double Result_meanscore(const std::vector<double>& scores, const ResultFormat& format)
{
    // Sorts a copy, so the caller's scores keep their order; Result_queueline takes the first one
    // as the record's score.
    std::vector<double> s(scores);
    std::sort(s.begin(), s.end());
    // Five scores give k = 1: from 1, 2, 3, 4, 10 the 1 and the 10 go, and the mean is 3. Below
    // five nothing is dropped. As 2k is less than n for every n above 0, the divisor is at least
    // 1.
    size_t n = s.size(), k = n / 5;
    if (n == 0)
        return 0;
    double sum = 0;
    for (size_t i = k; i < n - k; i++)
        sum += s[i];
    return roundtodecimals(sum / (double)(n - 2 * k), format.scoredecimals);
}

double Result_work(const char* text)
{
    const char* p = strchr(text, '(');
    return p ? strtod(p + 1, nullptr) : 0;
}

float Result_version(const char* text)
{
    const char* p = strstr(text, "[v");
    // Parsing ends at a letter, so "[v4.45b]" yields 4.45; Result_versionletter supplies the "b".
    return p ? strtof(p + 2, nullptr) : 0;
}

char Result_versionletter(const char* text)
{
    const char* p = strchr(text, ']');
    // A bracket at the very start has no character before it to read.
    if (!p || p == text)
        return 0;
    char c = p[-1];
    return (lc(c) >= 'a' && lc(c) <= 'z') ? c : 0;
}

std::optional<std::string> Result_lattice(const char* text)
{
    const char* open = strchr(text, '<');
    if (!open)
        return std::nullopt;
    const char* close = strchr(open + 1, '>');
    // An empty "<>" counts as no lattice here, whereas Result_islattice matches it against an
    // empty or null name.
    if (!close || close == open + 1)
        return std::nullopt;
    return std::string(open + 1, close);
}

bool Result_islattice(const char* text, const char* lattice)
{
    const char* open = strchr(text, '<');
    if (!open)
        return false;
    const char* close = strchr(open + 1, '>');
    if (!lattice)
        lattice = "";
    // An unclosed field matches only an empty or null name.
    if (!close)
        return lattice[0] == 0;
    size_t n = (size_t)(close - open - 1);
    // The lengths must agree first, since strncasecmp over n characters alone would accept a
    // longer name that merely begins with the field's text.
    return strlen(lattice) == n && strncasecmp(open + 1, lattice, n) == 0;
}

std::string Result_storedchecksum(const char* text)
{
    std::string bytes;
    const char* open = strchr(text, '{');
    if (!open)
        return bytes;
    const char* close = strchr(open + 1, '}');
    if (!close)
        return bytes;
    // Pairs of hex digits up to the first character that is not one; an odd last digit is ignored.
    for (const char* p = open + 1; p + 1 < close; p += 2) {
        int hi = hexvalue(p[0]), lo = hexvalue(p[1]);
        if (hi < 0 || lo < 0)
            break;
        bytes.push_back((char)(hi * 16 + lo));
    }
    // Restores the order finishline started from, so the bytes can go back through Result_binline
    // and give the same field.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

ResultFormat Result_precision(const char* genometext, const char* resulttext)
{
    ResultFormat f;
    f.genomedigits = 3;
    for (const char* entry = genometext; *entry;) {
        const char* end = strchr(entry, ';');
        const char* eq = strchr(entry, '=');
        if (!end)
            end = entry + strlen(entry);
        // The '=' must lie before this entry's end; otherwise an entry without one would borrow
        // the '=' of a later entry. The first ordinary entry decides: "A=012;" gives a width of 3.
        if (*entry != '#' && eq && eq < end) {
            f.genomedigits = countdigits(eq + 1);
            break;
        }
        // Steps past the ';', or stays on the terminating null, which ends the loop.
        entry = *end ? end + 1 : end;
    }
    const char* dot = strchr(resulttext, '.');
    f.scoredecimals = dot ? countdigits(dot + 1) : 0;
    f.workdecimals = 0;
    const char* paren = strchr(resulttext, '(');
    if (paren) {
        // The work number: white space, sign and digits, then its decimals, spaces and the unit word.
        const char* p = paren + 1;
        // For "(20.0 Mpts)" the steps below pass "20", count one decimal after the dot, skip the
        // space and take "Mpts" as the unit.
        while (*p == ' ')
            p++;
        if (*p == '-' || *p == '+')
            p++;
        p += countdigits(p);
        if (*p == '.') {
            f.workdecimals = countdigits(p + 1);
            p += 1 + f.workdecimals;
        }
        while (*p == ' ')
            p++;
        const char* word = p;
        while (isdigitc(*p) || (lc(*p) >= 'a' && lc(*p) <= 'z') || *p == '_' || *p == '-')
            p++;
        // Set even when the word is empty, so a line with a bare "(20.0)" still differs from one
        // without a work field in Result_same.
        f.workunit = std::string(word, p);
    }
    return f;
}

bool Result_same(const Result& a, const Result& b)
{
    ResultFormat pa = Result_precision(a.genome.c_str(), a.text.c_str());
    ResultFormat pb = Result_precision(b.genome.c_str(), b.text.c_str());
    if (pa.scoredecimals != pb.scoredecimals || pa.workunit != pb.workunit)
        return false;
    if (pa.workunit && pa.workdecimals != pb.workdecimals)
        return false;
    double sa = strtod(a.text.c_str(), nullptr), sb = strtod(b.text.c_str(), nullptr);
    // Decimals are already known to be equal, so different printed scores lie a whole unit apart
    // and half a unit only absorbs floating-point error. The negated form also rejects a NaN, for
    // which every comparison is false. Only the first score of a queue line is compared.
    if (!(std::fabs(sa - sb) <= 0.5 * std::pow(0.1, pa.scoredecimals)))
        return false;
    if (pa.workunit &&
        !(std::fabs(Result_work(a.text.c_str()) - Result_work(b.text.c_str())) <= 0.5 * std::pow(0.1, pa.workdecimals)))
        return false;
    Genome ga = Genome_parse(a.genome.c_str(), true), gb = Genome_parse(b.genome.c_str(), true);
    if (!Genome_equal(&ga, &gb))
        return false;
    std::optional<std::string> la = Result_lattice(a.text.c_str()), lb = Result_lattice(b.text.c_str());
    // A missing field equals only another missing one; past this test both are present or both
    // absent.
    if (la.has_value() != lb.has_value())
        return false;
    return !la || strsamei(la->c_str(), lb->c_str());
}
