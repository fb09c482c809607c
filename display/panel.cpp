// The message panel and the user-name entry, drawn in the window.
#include "display/panel.h"

#include "core/messages.h"
#include "display/font.h"
#include "display/window.h"
#include "platform/clock.h"

#include <cstring>

namespace {

// The queue's 0 for "nothing typed" becomes -1 here, the value this backend hands on when no
// character is waiting.
int paneltypedchar()
{
    int c = nexttypedchar();
    return c ? c : -1;
}

bool panelabort()
{
    return quitrequested() || keylive(VK_ESCAPE) || keylive('Q');
}

const MessageBackend panelbackend = {drawmessagepanel, paneltypedchar, panelabort, pumpwindow};

// Installs the panel backend when the window opens; panelclosing passes null, so messages stop
// going to a window that is about to disappear.
void panelopened() { messages_setbackend(&panelbackend); }
void panelclosing() { messages_setbackend(nullptr); }
const WindowListener panellistener = {panelopened, panelclosing};

// One frame of the user-name entry.
void paintentry(const std::string& name);

} // namespace

void panel_attach()
{
    window_addlistener(&panellistener);
    // A window that is already open has had its opening event, so the backend is installed
    // directly.
    if (windowopen())
        panelopened();
}

void drawmessagepanel(char* const* slots, int count)
{
    if (!windowgl())
        return;
    paintmessagepanel(slots, count);
    endframe_unpaced(0);
    pumpwindow();
}

// Centres count rows of lineh + 1 pixels: with screenh 600, lineh 14 and 20 slots, the band runs
// from 150 to 450. Null or empty slots draw nothing but keep their row.
void paintmessagepanel(char* const* slots, int count)
{
    begin2d();
    int h = lineh + 1;
    int top = (screenh - count * h) / 2;
    int bottom = (screenh + count * h) / 2;
    fillrect(0, top, screenw, bottom - top, 0x000000);
    for (int i = 0; i < count; i++)
        if (slots[i] && slots[i][0])
            drawtext((screenw - textwidth(slots[i])) / 2, top + i * h, 0, slots[i], 0xFFFFFF);
    drawline(0, top - 2, screenw, top - 2, 0x000080);
    drawline(0, bottom + 1, screenw, bottom + 1, 0x000080);
    end2d();
}

std::string askusernamewindow()
{
    std::string name;
    selectfont("small");
    for (;;) {
        bool done = false;
        // Takes every character queued since the last frame, but stops at Enter, leaving later
        // ones in the queue.
        for (int c; !done && (c = nexttypedchar()) != 0;) {
            if (c == '\r')
                done = true;
            else if (c == 8) {
                if (!name.empty())
                    name.pop_back();
            } else if (c == 27) {
                zelvar_exit(1); // Escape pressed and released within one frame
            } else if (name.size() < 199)
                name += (char)c;
        }
        if (done)
            break;
        if (windowgl())
            paintentry(name);
        endframe(0);
        if (pollwindow() || keydown(VK_ESCAPE))
            zelvar_exit(1);
        platform_sleepms(10);
    }
    // The entry ran in the small font, so the normal one is selected before returning.
    selectfont("normal");
    return name;
}

namespace {

// Relies on the font its caller selected, since lineh and textwidth set the layout.
void paintentry(const std::string& name)
{
    int x = screenw / 4;
    int y = screenh / 2 - lineh / 2;
    begin2d();
    const char* label = "Username: ";
    drawtext(x, y, 0, label, 0x66CC99);
    int nx = x + textwidth(label);
    fillrect(nx, y, screenw * 3 / 4 - nx, lineh, 0x006633);
    drawtext(nx, y, 0, name.c_str(), 0xCCFFFF);
    // Tenths of a second decide: 3.27 s gives 32, even, so the cursor shows; 3.31 s gives 33 and
    // hides it.
    if ((int)(platform_seconds() * 10) % 2 == 0) { // five blinks a second
        int cx = nx + textwidth(name.c_str()) + 1;
        drawline(cx, y + 1, cx, y + lineh - 1, 0xCCFFFF);
    }
    drawtext(x, screenh / 2 + lineh, 0,
             "This will identify your results in the Zelvar statistics.  Press Enter to accept or Escape to exit.",
             0x66CC99);
    end2d();
}

} // namespace
