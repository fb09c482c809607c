// The parameter map: every result placed by its distance in parameter space from a
// chosen result, read progressively within 0.1 s per frame; Z/X/C/V choose the result.
#include "viewer/screens.h"

#include "display/font.h"
#include "display/format.h"
#include "display/window.h"
#include "platform/clock.h"
#include "viewer/attributes.h"
#include "viewer/parammap.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

namespace {

// Results at the selected score joined by lines are at most this many (the pairs grow
// with the square of their number).
constexpr size_t MAXLINKED = 2000;

struct ParamMap {
    const std::vector<const Result*>* shown = nullptr;
    std::vector<double> scores;
    std::vector<std::string> params;
    std::vector<std::vector<int>> vectors; // read so far, in file order
    int selected = -1;
    double selectedat = 0; // platform_seconds() when the selection last changed
    double best = 0;
    std::vector<double> centre;
    // Pairs of read results at the selected score that differ in at most one parameter.
    std::vector<std::pair<int, int>> links;
    double linkscore = 0;
    size_t linkread = (size_t)-1;
};

void readsome(ParamMap* m, double until)
{
    size_t n = m->shown->size();
    while (m->vectors.size() < n) {
        m->vectors.push_back(genomevalues((*m->shown)[m->vectors.size()]->genome.c_str(), m->params));
        // The clock is looked at after each 64 results, so a call adds at least 64, or whatever is
        // left, even when the time has already run out.
        if ((m->vectors.size() & 63) == 0 && platform_seconds() >= until)
            break;
    }
}

void updatelinks(ParamMap* m)
{
    double s = m->scores[(size_t)m->selected];
    // Links depend only on the score and on how many results are read, so moving between results
    // of equal score costs nothing.
    if (m->linkread == m->vectors.size() && m->linkscore == s)
        return;
    m->linkread = m->vectors.size();
    m->linkscore = s;
    m->links.clear();
    std::vector<int> same;
    // Stops at the results read so far, whose values are known, and at MAXLINKED: 2000 results
    // already make 1999000 pairs to compare.
    for (size_t i = 0; i < m->vectors.size() && same.size() < MAXLINKED; i++)
        if (m->scores[i] == s)
            same.push_back((int)i);
    for (size_t a = 0; a < same.size(); a++)
        for (size_t b = a + 1; b < same.size(); b++)
            if (parammap_differences(m->vectors[(size_t)same[a]], m->vectors[(size_t)same[b]]) <= 1)
                m->links.push_back({same[a], same[b]});
}

void drawmap(ParamMap* m)
{
    int W = screenw, H = screenh;
    double zoom = parammap_zoom(mousex, W);
    drawcircle(W / 2.0, H / 2.0, zoom, 0x000080);
    drawcircle(W / 2.0, H / 2.0, 500 * zoom, 0x008000);
    size_t read = m->vectors.size();
    // The selection can move to a result not read yet; until it is read, links are skipped and the
    // points keep size 0.
    bool selectedread = (size_t)m->selected < read;
    std::vector<double> xs(read), ys(read);
    for (size_t j = 0; j < read; j++) {
        double X, Y;
        parammap_place(m->vectors[j], m->centre, &X, &Y);
        xs[j] = W / 2.0 + zoom * X, ys[j] = H / 2.0 + zoom * Y;
    }
    if (selectedread) {
        updatelinks(m);
        glEnable(GL_BLEND);
        // Overlapping lines brighten towards white instead of hiding one another.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
        glBegin(GL_LINES);
        // Colours follow the share of the best score; a best of zero or less gives no usable
        // share, so 1 is used.
        int colour = colourscale(m->best > 0 ? m->linkscore / m->best : 1, 0, 1);
        for (auto [a, b] : m->links)
            linevertices(xs[(size_t)a], ys[(size_t)a], xs[(size_t)b], ys[(size_t)b], colour);
        glEnd();
        glDisable(GL_BLEND);
    }
    glBegin(GL_POINTS);
    for (size_t j = 0; j < read; j++) {
        int size = 0;
        if (selectedread)
            size = std::max(0, 3 - parammap_differences(m->vectors[j], m->vectors[(size_t)m->selected]));
        int colour = colourscale(m->best > 0 ? m->scores[j] / m->best : 1, 0, 1);
        pointmarker(xs[j], ys[j], size, colour);
    }
    glEnd();

    selectfont("normal");
    int L = lineh;
    char buf[300];
    double s = m->scores[(size_t)m->selected];
    int atscore = 0;
    // Counts over all scores, including results not plotted yet.
    for (double v : m->scores)
        atscore += v == s;
    snprintf(buf, sizeof buf, "%d results, %d parameters in best\n%d at score %lg", (int)m->scores.size(),
             (int)m->params.size(), atscore, s);
    drawtext(0, 0, 0, buf, 0xFFFFFF);
    if (read < m->scores.size()) {
        snprintf(buf, sizeof buf, "%d of %d results plotted", (int)read, (int)m->scores.size());
        drawtext(0, 2 * (L + 1), 0, buf, 0xFF0000); // below the two lines above (a line break advances L + 1)
    }
    selectfont("small");
    drawtext(0, H - 5 * lineh, 0, "Z/X to go down/up in score, C/V to browse current score", 0x808080);
}

} // namespace

void mapscreen(const std::vector<const Result*>& shown)
{
    ParamMap m;
    m.shown = &shown;
    for (const Result* r : shown)
        m.scores.push_back(r->score);
    m.selected = parammap_best(m.scores);
    if (m.selected >= 0) {
        m.best = m.scores[(size_t)m.selected];
        // The map's distances are over the design parameters; '#' entries are metadata.
        m.params = genomenames(shown[(size_t)m.selected]->genome.c_str(), false);
        for (int v : genomevalues(shown[(size_t)m.selected]->genome.c_str(), m.params))
            m.centre.push_back(v);
    }
    blankscreen();
    for (;;) {
        double start = platform_seconds();
        // While results are still being read the frames go on; after that only input moves the map
        // (and the glide to a newly selected result, which takes about two seconds).
        bool settled = m.selected < 0 || ((size_t)m.selected < m.vectors.size() &&
                                          m.vectors.size() == m.scores.size() &&
                                          platform_seconds() - m.selectedat > 2.5);
        if (pollwindowwait(settled ? VIEWER_IDLEWAIT : 0))
            return;
        if (m.selected >= 0) {
            readsome(&m, start + 0.1);
            if ((size_t)m.selected < m.vectors.size()) {
                const std::vector<int>& v = m.vectors[(size_t)m.selected];
                for (size_t k = 0; k < m.centre.size(); k++)
                    m.centre[k] = 0.9 * m.centre[k] + 0.1 * v[k];
            }
            // One step per press, and at the key-repeat rate while held.
            int was = m.selected;
            for (int k = keyrepeats('Z'); k > 0; k--)
                m.selected = parammap_down(m.scores, m.selected);
            for (int k = keyrepeats('X'); k > 0; k--)
                m.selected = parammap_up(m.scores, m.selected);
            for (int k = keyrepeats('C'); k > 0; k--)
                m.selected = parammap_browse(m.scores, m.selected, -1);
            for (int k = keyrepeats('V'); k > 0; k--)
                m.selected = parammap_browse(m.scores, m.selected, 1);
            if (m.selected != was)
                m.selectedat = platform_seconds();
            if (windowgl())
                drawmap(&m);
        }
        endframe(0);
        if (keypressed('M') || keypressed('Q') || keypressed(VK_ESCAPE))
            return;
    }
}
