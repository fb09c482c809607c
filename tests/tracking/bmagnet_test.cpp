// The bmagnet row: the map files (layout, units, line ends, damaged lines, names
// kept inside "datafiles/"), the process-wide load, the run-time data with the
// "~" rule, the field of a placed magnet and its box.
#include "tracking/components/bmagnet.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A plane file: 8 header lines, then node [i][j] (j outer, i inner) with By =
// base + i, Bz = j, Bx = -i - j gauss.
std::string planetext(double base, const char* eol, int lines = BMAP_NODES * BMAP_NODES)
{
    std::string t;
    for (int k = 0; k < 8; k++)
        t += "header line " + std::to_string(k) + eol;
    int written = 0;
    for (int j = 0; j < BMAP_NODES; j++)
        for (int i = 0; i < BMAP_NODES && written < lines; i++, written++) {
            char line[160];
            snprintf(line, sizeof line, "%g %g %g %g %g %g%s", 0.05 * (i + j) - 2.45, 0.0, 0.05 * (i - j), base + i,
                     (double)j, (double)(-i - j), eol);
            t += line;
        }
    return t;
}

// A fresh folder that becomes the working directory, left and removed at the end.
struct TempFolder {
    std::string path, previous;
    TempFolder()
    {
        std::string tmpl = platform_tempfolder() + "/bmagnetXXXXXX";
        path = mkdtemp(tmpl.data());
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd);
        EXPECT_EQ(chdir(path.c_str()), 0);
        platform_makefolder("datafiles");
    }
    ~TempFolder()
    {
        EXPECT_EQ(chdir(previous.c_str()), 0);
        platform_removetree(path.c_str());
    }
    void write(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(platform_replacefile(name.c_str(), text.data(), text.size()));
    }
};

CellPtr magnet(const char* name, const Frame& place)
{
    CellPtr c(Cell_new(CELL_ELEMENT, name));
    c->type = "BMagnet";
    for (int n = 1; n <= 4; n++)
        Cell_setstr(c.get(), ("File" + std::to_string(n)).c_str(), ("maps\\plane" + std::to_string(n) + ".txt").c_str());
    c->rt.place = place;
    return c;
}

void writemaps(TempFolder& dir)
{
    platform_makefolder("datafiles/maps");
    for (int n = 1; n <= 4; n++)
        dir.write("datafiles/maps/plane" + std::to_string(n) + ".txt", planetext(1000.0 * n, n % 2 ? "\r\n" : "\n"));
}

// The load with the console's lines sent to standard error, where death tests look.
void loadtostderr(const Cell* c)
{
    dup2(2, 1);
    BMagnet_loadfieldmaps(c);
}

} // namespace

// Death tests run first, before any test loads the process-wide maps.
TEST(BMagnetDeathTest, MissingOrDamagedMapFileIsFatal)
{
    TempFolder dir;
    CellPtr c = magnet("bend", Frame_identity());
    EXPECT_EXIT(loadtostderr(c.get()), testing::ExitedWithCode(1),
                "Could not load B-field file datafiles/maps/plane1.txt");
    writemaps(dir);
    dir.write("datafiles/maps/plane3.txt", planetext(0, "\n", 100));
    EXPECT_EXIT(loadtostderr(c.get()), testing::ExitedWithCode(1),
                "B-field file datafiles/maps/plane3.txt: line 109 is not six numbers");
    Cell_setstr(c.get(), "File2", "../../etc/passwd");
    EXPECT_EXIT(loadtostderr(c.get()), testing::ExitedWithCode(1), "Could not load B-field file");
}

TEST(BMagnet, PlaneFileLayoutAndUnits)
{
    TempFolder dir;
    auto plane = std::make_unique<BMagnetMaps>();
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        dir.write("p.txt", planetext(500, eol));
        ASSERT_EQ(BMagnet_readplane("p.txt", plane->node[0]), 0) << (int)eol[0];
        for (int i : {0, 7, 45})
            for (int j : {0, 30, 45}) {
                EXPECT_DOUBLE_EQ(plane->node[0][i][j][0], (-i - j) * 1e-4);
                EXPECT_DOUBLE_EQ(plane->node[0][i][j][1], (500 + i) * 1e-4);
                EXPECT_DOUBLE_EQ(plane->node[0][i][j][2], j * 1e-4);
            }
    }
    EXPECT_EQ(BMagnet_readplane("missing.txt", plane->node[0]), -1);
    EXPECT_EQ(BMagnet_readplane("datafiles", plane->node[0]), -1);
    dir.write("short.txt", planetext(0, "\n", 2000));
    EXPECT_EQ(BMagnet_readplane("short.txt", plane->node[0]), 8 + 2000 + 1);
    std::string bad = planetext(0, "\n");
    bad.replace(bad.find("\n", bad.find("header line 7")) + 1, 3, "x y");
    dir.write("bad.txt", bad);
    EXPECT_EQ(BMagnet_readplane("bad.txt", plane->node[0]), 9);
    dir.write("empty.txt", "");
    EXPECT_EQ(BMagnet_readplane("empty.txt", plane->node[0]), 1);
}

TEST(BMagnet, FileNamesStayInsideDatafiles)
{
    EXPECT_EQ(BMagnet_datafile("b1.txt"), "datafiles/b1.txt");
    EXPECT_EQ(BMagnet_datafile("maps\\b1.txt"), "datafiles/maps/b1.txt");
    EXPECT_EQ(BMagnet_datafile("a..b.txt"), "datafiles/a..b.txt");
    for (const char* bad : {"", "/etc/passwd", "\\etc\\passwd", "..", "../x", "..\\x", "maps/../../x", "maps/.."})
        EXPECT_EQ(BMagnet_datafile(bad), "") << bad;
    EXPECT_EQ(BMagnet_datafile(nullptr), "");
}

TEST(BMagnet, LoadsOnceAndPlacesTheField)
{
    TempFolder dir;
    writemaps(dir);
    CellPtr c = magnet("bend", Frame_identity());
    bmagnet_type.readcell(c.get(), nullptr); // the first magnet loads the maps
    ASSERT_TRUE(BMagnet_mapsloaded());
    const BMagnetMaps* maps = BMagnet_maps();
    EXPECT_DOUBLE_EQ(maps->node[2][4][5][1], (3000 + 4) * 1e-4);
    // Loaded once: later files are not read.
    dir.write("datafiles/maps/plane1.txt", planetext(7, "\n"));
    BMagnet_loadfieldmaps(c.get());
    EXPECT_DOUBLE_EQ(maps->node[0][0][0][1], 1000 * 1e-4);

    // The identity placement: alpha = pi, the local axes are the negated global x and z.
    const BMagnetRTD* m = reinterpret_cast<const BMagnetRTD*>(c->rt.rtd);
    EXPECT_DOUBLE_EQ(m->alpha, M_PI);
    EXPECT_EQ(m->k, 1);
    EXPECT_EQ(m->reserved, 0);
    const int i = 20, j = 22; // node at local (x', z') = (-0.35, -0.1): global (0.35, 0.1)
    double F[6] = {0, 0, 0, 0, 0, 0};
    bmagnet_type.fieldat(c->rt.rtd, 0.35, 0, 0.1, 0, F);
    EXPECT_NEAR(F[3], -maps->node[0][i][j][0], 1e-12);
    EXPECT_NEAR(F[4], maps->node[0][i][j][1], 1e-12);
    EXPECT_NEAR(F[5], -maps->node[0][i][j][2], 1e-12);
    EXPECT_EQ(F[0], 0);

    // "~": the field scale is negated and the magnet turned by another pi.
    CellPtr t = magnet("~bend", Frame{Vec{1, 0.3, 2}, Mat_identity()});
    Cell_setnum(t.get(), "field", 2);
    bmagnet_type.readcell(t.get(), nullptr);
    const BMagnetRTD* tm = reinterpret_cast<const BMagnetRTD*>(t->rt.rtd);
    EXPECT_EQ(tm->k, -2);
    EXPECT_DOUBLE_EQ(tm->alpha, 2 * M_PI);
    EXPECT_EQ(tm->x0, 1);
    EXPECT_EQ(tm->z0, 2);
    double G[6] = {0, 0, 0, 0, 0, 0};
    bmagnet_type.fieldat(t->rt.rtd, 1 - 0.35, 0, 2 - 0.1, 0, G); // local (-0.35, -0.1) again
    EXPECT_NEAR(G[3], -2 * maps->node[0][i][j][0], 1e-12);
    EXPECT_NEAR(G[4], -2 * maps->node[0][i][j][1], 1e-12);
    EXPECT_NEAR(G[5], -2 * maps->node[0][i][j][2], 1e-12);

    // A magnet turned about y by 90 degrees: alpha = atan2(m6, m8) + pi.
    CellPtr r = magnet("turned", Frame{Vec{0, 0, 0}, Mat_roty(M_PI / 2)});
    bmagnet_type.readcell(r.get(), nullptr);
    const BMagnetRTD* rm = reinterpret_cast<const BMagnetRTD*>(r->rt.rtd);
    EXPECT_NEAR(rm->alpha, std::atan2(Mat_roty(M_PI / 2).m[6], Mat_roty(M_PI / 2).m[8]) + M_PI, 1e-15);
    double H[6] = {0, 0, 0, 0, 0, 0};
    double lx = -0.35, lz = -0.1; // back to global with x = cos a x' - sin a z', z = sin a x' + cos a z'
    bmagnet_type.fieldat(r->rt.rtd, rm->cosa * lx - rm->sina * lz, -0.03, rm->sina * lx + rm->cosa * lz, 0, H);
    double Bl[3];
    BMagnet_maplookup(maps, lx, -0.03, lz, Bl);
    EXPECT_NEAR(H[3], rm->cosa * Bl[0] - rm->sina * Bl[2], 1e-12);
    EXPECT_NEAR(H[4], Bl[1], 1e-12);
    EXPECT_NEAR(H[5], rm->cosa * Bl[2] + rm->sina * Bl[0], 1e-12);
}

TEST(BMagnet, BoxIsTheMapSquare)
{
    CellPtr c(Cell_new(CELL_ELEMENT, "bend"));
    c->type = "BMagnet";
    BMagnetRTD* m = reinterpret_cast<BMagnetRTD*>(c->rt.rtd);
    *m = BMagnetRTD{1, 2, M_PI, 1, 0, -1, 0};
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] = 1e20;
        c->rt.boxmax[k] = -1e20;
    }
    bmagnet_type.initrtd(c->rt.rtd, c.get());
    // Local x' from -2.45 to 2.05 and z' from -2.25 to 2.25, negated by alpha = pi.
    EXPECT_NEAR(c->rt.boxmin[0], 1 - 2.05, 1e-12);
    EXPECT_NEAR(c->rt.boxmax[0], 1 + 2.45, 1e-12);
    EXPECT_NEAR(c->rt.boxmin[2], 2 - 2.25, 1e-12);
    EXPECT_NEAR(c->rt.boxmax[2], 2 + 2.25, 1e-12);
    EXPECT_EQ(c->rt.boxmin[1], -0.15);
    EXPECT_EQ(c->rt.boxmax[1], 0.15);
}
