// Component listings: lattice text, element listings and LaTeX tables of a cell.
//
// Sections: text helpers; Cell_print; table values and escaping; the beamline
// order; Cell_latex; Cell_latexpdf.
#include "lattice/listing.h"

#include "core/messages.h"
#include "core/strings.h"
#include "lattice/cell.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- text helpers ----

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    strappendv(out, format, ap);
    va_end(ap);
}

bool containsi(const std::string& text, const char* part)
{
    std::string a, b = part;
    for (char c : text)
        a += lc(c);
    for (char& c : b)
        c = lc(c);
    return a.find(b) != std::string::npos;
}

// ---- Cell_print ----

void printcoordinates(std::string* out, const Cell* c, const char* lead)
{
    const Frame& from = c->rt.place;
    Frame to = Cell_advance(from, c);
    appendf(out, "%s(%lg,%lg,%lg) to (%lg,%lg,%lg)", lead, from.pos.x, from.pos.y, from.pos.z, to.pos.x, to.pos.y,
            to.pos.z);
}

void printcell(std::string* out, const Cell* c, bool coordinates, char sep)
{
    if (c->kind == CELL_ELEMENT && sep == 0) {
        *out += "{" + c->type;
        for (const CellAttr& a : c->attrs)
            *out += " " + a.name;
        *out += "}\n" + c->name;
        for (const CellAttr& a : c->attrs) {
            if (a.type == ATTR_NUM)
                appendf(out, " %lg", a.num);
            else
                *out += " '" + a.str + "'";
        }
        if (coordinates)
            printcoordinates(out, c, "\n#// Coords ");
    } else if (c->kind == CELL_ELEMENT) {
        *out += c->type + " " + c->name + "\n";
        for (const CellAttr& a : c->attrs) {
            if (a.type == ATTR_NUM)
                appendf(out, "%s=%lg%c", a.name.c_str(), a.num, sep);
            else
                appendf(out, "%s='%s'%c", a.name.c_str(), a.str.c_str(), sep);
        }
        if (coordinates)
            printcoordinates(out, c, "\n");
    } else if (c->kind == CELL_COMPOSITE) {
        appendf(out, "\n#// %s - Composite cell of %d elements:\n\n", c->name.c_str(), (int)c->children.size());
        for (const Cell* child : c->children) {
            printcell(out, child, coordinates, sep);
            *out += "\n";
        }
        *out += "\n" + c->name + ": ";
        for (size_t i = 0; i < c->children.size(); i++)
            *out += (i ? "," : "") + c->children[i]->name;
        *out += ";\n\n";
    } else {
        *out += "\n#//Cell_print error: " + c->name + " - UNKNOWN TYPE OF CELL\n\n";
    }
}

// ---- table values and escaping ----

// Text that LaTeX shows as written. "~" and "_" as $\sim$ and \_; the other
// characters that LaTeX treats specially are escaped as well, so that file paths
// ("datafiles\map.txt") and names with '&', '%' or '#' cannot break the table.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '~': out += "$\\sim$"; break;
        case '_': out += "\\_"; break;
        case '\\': out += "\\textbackslash{}"; break;
        case '^': out += "\\^{}"; break;
        case '&': case '%': case '$': case '#': case '{': case '}':
            out += '\\';
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

std::string tablevalue(const CellAttr& a)
{
    std::string out;
    if (a.type == ATTR_STR)
        return "`" + escape(a.str) + "'";
    if (a.type != ATTR_NUM)
        return out;
    if (strsamei(a.name.c_str(), "Phase")) {
        // Degrees in [-180, 180); fmod keeps the sign of a very negative phase, so wrap once more.
        double w = std::fmod(a.num + 5 * M_PI, 2 * M_PI);
        if (w < 0)
            w += 2 * M_PI;
        appendf(&out, "%lg$^\\circ$", 180 * (w - M_PI) / M_PI);
    } else if (strsamei(a.name.c_str(), "Voltage")) {
        appendf(&out, "%lg\\,MV", a.num / 1e6);
    } else if (strsamei(a.name.c_str(), "Frequency")) {
        appendf(&out, "%lg\\,MHz", a.num / 1e6);
    } else {
        appendf(&out, "%lg", a.num);
    }
    return out;
}

// ---- the beamline order ----

std::string texttt(const std::string& name)
{
    return "\\texttt{" + escape(name) + "}";
}

bool sameblock(const std::vector<Cell*>& ch, size_t a, size_t b, size_t len)
{
    for (size_t k = 0; k < len; k++)
        if (!strsamei(ch[a + k]->name.c_str(), ch[b + k]->name.c_str()))
            return false;
    return true;
}

// Children's names in order; a block of L names repeated c times in a row is
// written "c*(A, B)" when it saves something (L*(c-1) - 1 > 0), the longest
// block winning ties.
std::string beamlineorder(const std::vector<Cell*>& ch)
{
    std::string out;
    size_t n = ch.size();
    for (size_t i = 0; i < n;) {
        if (i)
            out += ", ";
        size_t bestlen = 0, bestcount = 0;
        long bestscore = 0;
        for (size_t len = (n - i) / 2; len >= 1; len--) {
            size_t count = 1;
            while (i + (count + 1) * len <= n && sameblock(ch, i, i + count * len, len))
                count++;
            long score = (long)(len * (count - 1)) - 1;
            if (score > bestscore) {
                bestscore = score;
                bestlen = len;
                bestcount = count;
            }
        }
        if (bestlen == 0) {
            out += texttt(ch[i]->name);
            i++;
            continue;
        }
        appendf(&out, "%d*", (int)bestcount);
        if (bestlen > 1)
            out += "(";
        for (size_t k = 0; k < bestlen; k++)
            out += (k ? ", " : "") + texttt(ch[i + k]->name);
        if (bestlen > 1)
            out += ")";
        i += bestcount * bestlen;
    }
    return out;
}

// ---- Cell_latex ----

bool occursin(const Cell* tree, const Cell* c)
{
    for (const Cell* child : tree->children)
        if (child == c || (child->kind == CELL_COMPOSITE && occursin(child, c)))
            return true;
    return false;
}

// Takes out every child that the table leaves out and trims the source rods'
// attributes. A removed cell is freed once it stands nowhere else in the tree.
void tablecleanup(Cell* comp)
{
    std::vector<Cell*> removed;
    for (int i = Cell_count(comp) - 1; i >= 0; i--) {
        Cell* c = comp->children[(size_t)i];
        if (c->kind == CELL_ELEMENT && (containsi(c->type, "-blockage") || strsamei(c->type.c_str(), "Finish-aperture"))) {
            Cell_removeat(comp, i);
            bool seen = false;
            for (Cell* r : removed)
                seen = seen || r == c;
            if (!seen)
                removed.push_back(c);
        }
    }
    for (Cell* c : removed)
        if (!occursin(comp, c))
            Cell_free(c, false);
    for (Cell* c : comp->children)
        if (c->kind == CELL_ELEMENT && strsamei(c->type.c_str(), "RodSource"))
            for (const char* a : {"Timespread", "Axial", "X", "Y"})
                Cell_delattr(c, a);
}

void headerrow(std::string* out, const Cell* c)
{
    *out += escape(c->type);
    for (const CellAttr& a : c->attrs)
        *out += "&" + escape(a.name);
    *out += "\\\\\n\\hline\n";
}

void tablestart(std::string* out, const Cell* cell, int columns)
{
    *out += "\\begin{longtable}{" + std::string((size_t)columns, 'l') + "}\n";
    // A label is part of a control-sequence name: characters that TeX treats specially become '-'.
    std::string label = cell->name;
    for (char& c : label)
        if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.' && c != ':')
            c = '-';
    appendf(out, "\\caption{\\label{table%s}Zelvar component listing of cell %s.}\n", label.c_str(),
            texttt(cell->name).c_str());
    *out += "\\endfirsthead\n";
    appendf(out, "\\multicolumn{%d}{l}{\\textbf{continued from previous page}}\n", columns);
    *out += "\\endhead \\endfoot \\endlastfoot\n\\hline\n";
}

void compositetable(std::string* out, Cell* comp)
{
    tablecleanup(comp);
    // The first element of each type, in order of first appearance.
    std::vector<const Cell*> firsts;
    for (const Cell* c : comp->children) {
        if (c->kind != CELL_ELEMENT)
            continue;
        bool known = false;
        for (const Cell* f : firsts)
            known = known || strsamei(f->type.c_str(), c->type.c_str());
        if (!known)
            firsts.push_back(c);
    }
    int columns = 1;
    for (const Cell* f : firsts)
        columns = std::max(columns, 1 + (int)f->attrs.size());
    tablestart(out, comp, columns);
    const std::vector<Cell*>& ch = comp->children;
    for (const Cell* f : firsts) {
        headerrow(out, f);
        for (size_t i = 0; i < ch.size(); i++) {
            const Cell* c = ch[i];
            if (c->kind != CELL_ELEMENT || !strsamei(c->type.c_str(), f->type.c_str()))
                continue;
            bool earlier = false;
            for (size_t k = 0; k < i && !earlier; k++)
                earlier = strsamei(ch[k]->name.c_str(), c->name.c_str());
            if (earlier)
                continue;
            *out += texttt(c->name);
            for (const CellAttr& h : f->attrs)
                *out += "&" + tablevalue(Cell_getattr(c, h.name.c_str()));
            *out += "\\\\\n";
        }
        *out += "\\hline\n";
    }
    appendf(out, "\\hline\n\\multicolumn{%d}{p{15cm}}{Beamline order: ", columns);
    *out += beamlineorder(ch) + "}\\\\\n\\hline\n";
}

} // namespace

std::string Cell_print(const Cell* cell, bool coordinates, char separator)
{
    std::string out;
    if (cell)
        printcell(&out, cell, coordinates, separator);
    return out;
}

std::string Cell_latex(Cell* cell)
{
    std::string out = "\\begin{center}\n";
    if (cell && cell->kind == CELL_ELEMENT) {
        tablestart(&out, cell, 1 + (int)cell->attrs.size());
        headerrow(&out, cell);
        out += texttt(cell->name);
        for (const CellAttr& a : cell->attrs)
            out += "&" + tablevalue(a);
        out += "\\\\\n\\hline\n";
    } else if (cell && cell->kind == CELL_COMPOSITE) {
        compositetable(&out, cell);
    } else {
        appendf(&out, "\\begin{%s}{l}\n\\emph{Unknown type of cell (pc->t=%d)}\\\\\n", "longtable",
                cell ? cell->kind : 0);
    }
    out += "\\end{longtable}\n\\end{center}\n";
    return out;
}

// ---- Cell_latexpdf ----

bool Cell_latexpdf(Cell* cell, const char* base)
{
    std::string b = base ? base : "";
    std::string doc = "\\documentclass[12pt,a4paper]{report}\n\\usepackage{longtable}\n\\begin{document}\n" +
                      Cell_latex(cell) + "\n\\end{document}";
    std::string tex = b + ".tex";
    size_t slash = b.rfind('/');
    std::string folder = slash == std::string::npos ? "" : b.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? b : b.substr(slash + 1);
    // TeX reads the file name on its command line as TeX input, where '~', '%', '#',
    // blanks and the like do not survive: such a table is run under a plain job name.
    bool plain = !stem.empty();
    for (char c : stem)
        plain = plain && (isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.');
    std::string job = plain ? stem : "zelvartable_" + std::to_string(platform_ownprocessid());
    bool made = false;
    if (!platform_replacefile(tex.c_str(), doc.data(), doc.size())) {
        printmessagef("Cannot write %s", tex.c_str());
    } else if (!plain && !platform_renamefile(tex.c_str(), (folder + job + ".tex").c_str())) {
        printmessagef("Cannot rename %s for pdflatex", tex.c_str());
    } else {
        // Its console output goes to a file beside the table, kept when something failed.
        std::string output = b + "_pdflatex.txt";
        platform_removefile(output.c_str());
        bool ran = true;
        for (int pass = 0; pass < 2 && ran; pass++) {
            // pdflatex writes its output into the working folder: run it in the file's own.
            int pid = platform_spawn({"pdflatex", "-interaction=nonstopmode", job + ".tex"},
                                     folder.empty() ? nullptr : folder.c_str(), output.c_str());
            if (pid < 0) {
                // The output file was made before the program was looked for: it is empty.
                platform_removefile(output.c_str());
                printmessagef("Cannot run pdflatex to make %s.pdf: is a TeX system installed and pdflatex on the PATH?"
                              " The LaTeX document is kept in %s.",
                              b.c_str(), tex.c_str());
                ran = false;
                break;
            }
            int status = 0;
            if (!platform_waitchild(pid, 600000, &status) || status != 0) {
                printmessagef("pdflatex failed on %s (exit status %d); its output is in %s", tex.c_str(), status,
                              output.c_str());
                ran = false;
            }
        }
        if (ran && !plain)
            platform_renamefile((folder + job + ".pdf").c_str(), (b + ".pdf").c_str());
        made = ran && platform_isfile((b + ".pdf").c_str());
        if (made)
            platform_removefile(output.c_str());
        else if (!plain)
            platform_renamefile((folder + job + ".tex").c_str(), tex.c_str());
    }
    // Without a PDF the document stays, so the user has the table to typeset elsewhere.
    for (const char* ext : {".tex", ".aux", ".log"}) {
        if (made || strcmp(ext, ".tex") != 0)
            platform_removefile((b + ext).c_str());
        if (!plain)
            platform_removefile((folder + job + ext).c_str());
    }
    if (!plain)
        platform_removefile((folder + job + ".pdf").c_str());
    return made;
}
