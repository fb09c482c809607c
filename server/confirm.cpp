/*
 * Decides which uploaded scores count as confirmed by comparing separate runs of the same genome.
 * confirmupload drives it: accepted records are matched with awaiting rows handed to the sender,
 * confirm_agrees settles each match, and a record that agreed with none is filed as awaiting if
 * its score is high enough. confirmwork then picks the sender's next reruns, and the hand-out is
 * written to the store, where a later upload must find it for its rerun to count. Run metadata
 * travels as one text such as "#runs=5;#seed0=7;", written by confirmmeta and parsed by the
 * functions after it.
 */
#include "server/confirm.h"

#include "lattice/genome.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

// The value of a metadata entry, or none.
bool metavalue(const Genome& g, const char* name, int32_t* v)
{
    int i = Genome_find(&g, name);
    if (i < 0)
        return false;
    *v = g.values[(size_t)i];
    return true;
}

// A metadata entry's value in the canonical text, or -1 when absent.
int64_t metanumber(const std::string& meta, const char* name)
{
    std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = meta.find(key, at)) != std::string::npos) {
        // A match counts only at the start of an entry, so a name that is the tail of a longer one
        // is passed over. strtoll then stops at the closing ';'.
        if (at == 0 || meta[at - 1] == ';')
            return strtoll(meta.c_str() + at + key.size(), nullptr, 10);
        at++;
    }
    return -1;
}

// Runs a trimmed mean of k runs keeps.
int keptruns(int k) { return std::max(1, k - 2 * (k / 5)); }

} // namespace

std::string confirmmeta(const std::string& genometext)
{
    Genome g = Genome_parse(genometext.c_str(), true);
    std::string out;
    int32_t v = 0;
    if (metavalue(g, "#runs", &v))
        out += "#runs=" + std::to_string(v) + ";";
    if (metavalue(g, "#particles", &v))
        out += "#particles=" + std::to_string(v) + ";";
    // Seeds must be numbered without a gap: with #seed0 and #seed2 present, only #seed0 is
    // written.
    for (int i = 0; i < 10000; i++) {
        std::string name = "#seed" + std::to_string(i);
        if (!metavalue(g, name.c_str(), &v))
            break;
        out += name + "=" + std::to_string(v) + ";";
    }
    return out;
}

std::string confirmseeds(const std::string& meta)
{
    std::string out;
    for (int i = 0;; i++) {
        int64_t v = metanumber(meta, ("#seed" + std::to_string(i)).c_str());
        // -1 can also be a seed's real value, so the text itself is searched before the list is
        // taken to have ended.
        if (v == -1 && meta.find("#seed" + std::to_string(i) + "=") == std::string::npos)
            break;
        out += (i ? "," : "") + std::to_string(v);
    }
    return out;
}

int confirmruns(const std::string& meta)
{
    int64_t v = metanumber(meta, "#runs");
    // The upper limit is applied in 64 bits, before the cast, so a huge count cannot wrap to a
    // negative int.
    return v < 1 ? 1 : (int)std::min<int64_t>(v, 1000000);
}

int confirmparticles(const std::string& meta)
{
    int64_t v = metanumber(meta, "#particles");
    return v < 1 ? 0 : (int)std::min<int64_t>(v, INT32_MAX);
}

double confirm_tolerance(double scorea, int runsa, double scoreb, int runsb, int particles)
{
    double n = std::max(1, particles);
    // Dividing by 200 averages two percentages and makes them a share. The limits keep the
    // variance above zero when both scores are 0 or 100; with 1000 particles the share stays
    // within 0.001 to 0.999.
    double p = std::clamp((scorea + scoreb) / 200, 1 / n, 1 - 1 / n);
    double perrun = 1e4 * p * (1 - p) / n;
    // Two scores of 50 with 5 runs each and 1000 particles: perrun is 2.5, each mean keeps 3 runs,
    // var is 2.5 * 2/3 = 1.67, and the tolerance is 4 * 1.29, about 5.16 points.
    double var = perrun * (1.0 / keptruns(runsa) + 1.0 / keptruns(runsb));
    return std::max(CONFIRM_Z * std::sqrt(var), 0.5e-6);
}

bool confirm_agrees(double score, const std::string& meta, double rerunscore, const std::string& rerunmeta)
{
    std::string seeds = confirmseeds(meta);
    // Two records without seeds would also compare equal, hence the test for empty; they belong to
    // the statistical comparison below.
    if (!seeds.empty() && seeds == confirmseeds(rerunmeta) && confirmruns(meta) == confirmruns(rerunmeta))
        return std::fabs(score - rerunscore) < 0.5e-6;
    // The particle count is the confirmer's word: a sender cannot widen its own tolerance.
    int particles = confirmparticles(rerunmeta);
    double tol = confirm_tolerance(score, confirmruns(meta), rerunscore, confirmruns(rerunmeta),
                                   particles > 0 ? particles : CONFIRM_PARTICLES);
    return std::fabs(score - rerunscore) <= tol;
}

namespace {

// Whether a score enters a best list of n: it beats the n-th confirmed or awaiting
// result, or the list is not full. The lists are read once per lattice and upload.
struct BestBars {
    std::map<std::string, std::pair<bool, double>> bylattice; // full, lowest score
    bool enters(Store* store, const std::string& lattice, double score, int n)
    {
        auto it = bylattice.find(lattice);
        if (it == bylattice.end()) {
            ResultList list = confirmsample(store, lattice, n);
            it = bylattice.emplace(lattice, std::make_pair((int)list.size() >= n, list.empty() ? 0 : list.back().score))
                     .first;
        }
        return !it->second.first || score > it->second.second;
    }
};

int sendercount(Store* store, const std::string& user, int state)
{
    ConfirmQuery q;
    q.state = state;
    q.sender = user;
    q.n = 1000000;
    return (int)store->confirmlist(q).size();
}

} // namespace

std::string confirmassignees(const std::string& list, const std::string& user)
{
    std::string name = user;
    // ';' separates the names in the list, so one inside a name would split it in two.
    std::replace(name.begin(), name.end(), ';', ',');
    std::vector<std::string> names;
    for (size_t at = 1; at < list.size();) {
        size_t end = list.find(';', at);
        if (end == std::string::npos)
            break;
        // The user's earlier mention is dropped and the name goes to the end, which renews its
        // place: ";a;b;" with user a becomes ";b;a;".
        if (list.compare(at, end - at, name) != 0 && end > at)
            names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    names.push_back(name);
    std::string out = ";";
    for (size_t i = names.size() > (size_t)CONFIRM_ASSIGNEES ? names.size() - CONFIRM_ASSIGNEES : 0; i < names.size(); i++)
        out += names[i] + ";";
    return out;
}

bool confirmupload(Store* store, const std::vector<StoredRecord>& accepted, const std::string& user, int64_t time,
                   int samplecount, ConfirmOutcome* out, std::string* error)
{
    BestBars bars;
    // The awaiting records handed to this sender, by lattice and genome: a replay of
    // the sample file by anyone else confirms nothing. Read once per upload.
    ConfirmQuery handed;
    handed.state = CONFIRM_AWAITING;
    handed.notsender = user;
    handed.assignee = user;
    // Must be the same replacement as in confirmassignees, or a name containing ';' would not
    // match its own hand-out.
    std::replace(handed.assignee.begin(), handed.assignee.end(), ';', ',');
    handed.n = 100000;
    std::map<std::pair<std::string, std::string>, std::vector<ConfirmRow>> reruns;
    for (ConfirmRow& row : store->confirmlist(handed))
        reruns[{row.lattice, row.result.genome}].push_back(std::move(row));
    for (const StoredRecord& r : accepted) {
        bool agreed = false;
        auto found = reruns.find({r.lattice, r.result.genome});
        std::vector<ConfirmRow> decided;
        if (found != reruns.end()) {
            std::vector<ConfirmRow>& rows = found->second;
            for (size_t i = 0; i < rows.size();) {
                // The same signed record again is a copy unless the seeds say it must be.
                if (rows[i].key == r.key && confirmseeds(rows[i].meta).empty()) {
                    i++;
                    continue;
                }
                // Moved out of reruns, so a second record of the same genome in this upload cannot
                // decide the row again. After the erase the next row sits at i, so i stays.
                decided.push_back(std::move(rows[i]));
                rows.erase(rows.begin() + (ptrdiff_t)i);
            }
        }
        for (const ConfirmRow& row : decided) {
            // The stored record goes first and the rerun second: confirm_agrees takes the particle
            // count from the second.
            bool agrees = confirm_agrees(row.result.score, row.meta, r.result.score, r.meta);
            if (!store->confirmset(row.key, agrees ? CONFIRM_CONFIRMED : CONFIRM_REFUTED, user, error))
                return false;
            (agrees ? out->confirmed : out->refuted).push_back(row.result.genome);
            agreed = agreed || agrees;
            if (agrees) {
                // Two volunteers' runs that agree confirm each other.
                ConfirmRow mine{r.key, r.lattice, user, CONFIRM_CONFIRMED, row.sender, "", r.meta, time, r.result};
                if (!store->confirmadd(mine, error))
                    return false;
            }
        }
        // A record that agreed was already added as confirmed. One that only refuted others still
        // has to await its own rerun.
        if (!agreed && bars.enters(store, r.lattice, r.result.score, samplecount)) {
            ConfirmRow row{r.key, r.lattice, user, CONFIRM_AWAITING, "", "", r.meta, time, r.result};
            if (!store->confirmadd(row, error))
                return false;
        }
    }
    out->senderconfirmed = sendercount(store, user, CONFIRM_CONFIRMED);
    out->senderrefuted = sendercount(store, user, CONFIRM_REFUTED);
    // Chosen after the loop, so rows this upload has just decided are no longer awaiting and are
    // not handed out.
    out->work = confirmwork(store, user, CONFIRM_WORK);
    for (const ConfirmRow& r : out->work)
        if (!store->confirmassign(r.key, confirmassignees(r.assignee, user), error))
            return false;
    return true;
}

std::vector<ConfirmRow> confirmwork(Store* store, const std::string& user, int n)
{
    std::vector<ConfirmRow> out;
    std::set<std::string> taken;
    // Senders with a refuted result first: whatever else they sent is suspect.
    ConfirmQuery refuted;
    refuted.state = CONFIRM_REFUTED;
    // Leaves the user out of the suspects, since the query per suspect below does not exclude the
    // user's own results.
    refuted.notsender = user;
    refuted.n = 100;
    std::set<std::string> suspects;
    for (const ConfirmRow& r : store->confirmlist(refuted))
        suspects.insert(r.sender);
    for (const std::string& sender : suspects) {
        ConfirmQuery q;
        q.state = CONFIRM_AWAITING;
        q.sender = sender;
        q.n = n;
        for (ConfirmRow& r : store->confirmlist(q))
            if ((int)out.size() < n && taken.insert(r.key).second)
                out.push_back(std::move(r));
    }
    ConfirmQuery q;
    q.state = CONFIRM_AWAITING;
    q.notsender = user;
    // This query can return rows already taken from suspects, so it asks for that many more. With
    // n = 2 and one taken it asks for 3, which leaves 2 even if one is a repeat.
    q.n = n + (int)out.size();
    for (ConfirmRow& r : store->confirmlist(q))
        if ((int)out.size() < n && taken.insert(r.key).second)
            out.push_back(std::move(r));
    return out;
}

ResultList confirmsample(Store* store, const std::string& name, int n)
{
    std::string lattice = name;
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(lattice.begin(), lattice.end(), lattice.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    ResultList out;
    ConfirmQuery q;
    q.lattice = lattice;
    q.state = CONFIRM_CONFIRMED;
    q.n = n;
    for (ConfirmRow& r : store->confirmlist(q))
        out.push_back(std::move(r.result));
    // Then the best of the rest, leaving out what is confirmed (already in) or
    // refuted: every refuted result among the m best is among the m best refuted.
    std::set<std::string> confirmed;
    for (const Result& r : out)
        confirmed.insert(resultkey(r));
    size_t first = out.size();
    // Skipped entries can leave the list short, so each pass starts again after the confirmed
    // results with m doubled. With n = 3 and one confirmed, a best 3 holding that one and a
    // refuted one adds a single result; the next pass reads 6.
    for (int m = n; (int)out.size() < n; m *= 2) {
        out.resize(first);
        q.state = CONFIRM_REFUTED;
        q.n = m;
        std::set<std::string> skip = confirmed;
        for (const ConfirmRow& r : store->confirmlist(q))
            skip.insert(r.key);
        ResultList best = store->best(lattice, m);
        for (const Result& r : best)
            if ((int)out.size() < n && !skip.count(resultkey(r)))
                out.push_back(r);
        // Fewer than m results means the lattice has no more to offer. The second test bounds the
        // doubling, so the list may come back shorter than n.
        if ((int)best.size() < m || m > (1 << 20))
            break;
    }
    return out;
}
