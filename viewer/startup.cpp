// The viewer's start-up and main loop.
#include "viewer/startup.h"

#include "client/config.h"
#include "core/messages.h"
#include "display/font.h"
#include "display/panel.h"
#include "display/window.h"
#include "platform/files.h"
#include "platform/system.h"
#include "viewer/screens.h"

#include <cstdio>

namespace {
// The last rename and the default share this text, so both act on the same key.
constexpr const char RESOLUTIONKEY[] = "Resolution (XxY, 'auto' or 'span')";
}

void viewer_readresolution(const char* path, int* width, int* height, bool* unwritable)
{
    Config c = Config_read(path);
    // The renames form a chain, oldest name first: a plain "Resolution" passes through both, and
    // in the other order it would stop at the middle name.
    Config_rename(&c, "Resolution", "Resolution (XxY or 'auto')");
    Config_rename(&c, "Resolution (XxY or 'auto')", RESOLUTIONKEY);
    Config_default(&c, RESOLUTIONKEY, "auto");
    parseresolution(Config_get(&c, "Resolution"), width, height);
    // The size is already set by now, so a failed write costs only the saved file.
    bool ok = Config_write(&c, path);
    if (unwritable)
        *unwritable = !ok;
}

int viewer_main(ViewerLoader loader)
{
    // Comes first because the file names below are relative to this folder.
    platform_enterprogramfolder();
    int w = 0, h = 0;
    viewer_readresolution("config.txt", &w, &h);
    displaymode = 0;
    pixelmode = true;
    if (!platform_hasdisplay()) {
        printmessage("No X display: the viewer shows its screens in a window, and DISPLAY names no desktop to open it on.");
        return 1;
    }
    panel_attach();
    if (openglwindow(w, h, "Zelvar Results Viewer") != 1) {
        printmessagef("Could not open the window (resolution %dx%d in config.txt)", w, h);
        return 1;
    }
    loadfont("font.dat", "normal");
    loadfont("fontsmall.dat", "small");
    selectfont("normal");

    ViewerData v;
    v.loader = loader;
    v.files = viewer_fileslist();
    // fatal ends the process, so files[0] exists below.
    if (v.files.empty())
        fatal("There are no files to read from");
    if (Viewer_records(&v, v.files[0].c_str()).empty())
        fatalf("There is no '%s' to read from", v.files[0].c_str());
    Viewer_choosefile(&v, 0);
    if (v.optimisations.empty())
        fatal("No results from v4.3 and above in results.dat file");

    // The screen only points to v, which must outlive it. Binning comes before the first frame
    // because the histogram starts out unfilled.
    HistogramScreen s;
    s.data = &v;
    HistogramScreen_rebin(&s);
    while (!HistogramScreen_frame(&s)) {
    }
    closeglwindow();
}
