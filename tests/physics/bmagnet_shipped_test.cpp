// The shipped bending-magnet maps read through the component: the lookup
// follows the dipole model the maps were made from, and a muon in the magnet's
// flat top turns on the circle of radius p/(qB) toward the side the Lorentz
// force gives.
#include "tracking/components/bmagnet.h"

#include "tools/fieldmap.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const std::string datadir = std::string(ZELVAR_BINARY_DIR) + "/datafiles/";

bool shipped()
{
    for (const char* name : fieldmap_filename)
        if (access((datadir + name).c_str(), R_OK) != 0)
            return false;
    return true;
}

} // namespace

TEST(BMagnetShipped, LookupFollowsTheDipoleModel)
{
    if (!shipped())
        GTEST_SKIP() << "field maps not built in " << datadir;
    auto maps = std::make_unique<BMagnetMaps>();
    for (int n = 0; n < BMAP_PLANES; n++)
        ASSERT_EQ(BMagnet_readplane((datadir + fieldmap_filename[n]).c_str(), maps->node[n]), 0);
    // Points in the flat top, across the edges and in the fringe, on and between the planes.
    for (double x : {-0.9, -0.7, -0.3, 0.0, 0.33, 0.72})
        for (double z : {-0.8, -0.69, -0.2, 0.0, 0.41, 0.7, 1.1})
            for (double y : {0.0, 0.03, 0.05, 0.12, -0.07}) {
                double B[3], bx, by, bz;
                BMagnet_maplookup(maps.get(), x, y, z, B);
                fieldmap_field(x, std::fabs(y), z, &bx, &by, &bz);
                if (y < 0)
                    bx = -bx, bz = -bz;
                // Bilinear steps of 7 cm and linear blending between planes: within 0.03 T of the
                // model (0.015 T at worst here, against 2.6 T/m edge gradients).
                EXPECT_NEAR(B[0], bx, 0.03) << x << " " << y << " " << z;
                EXPECT_NEAR(B[1], by, 0.03) << x << " " << y << " " << z;
                EXPECT_NEAR(B[2], bz, 0.03) << x << " " << y << " " << z;
            }
    double B[3];
    BMagnet_maplookup(maps.get(), 0, 0, 0, B);
    EXPECT_NEAR(B[1], 1.0, 2e-3); // the central field, 1 T
    EXPECT_NEAR(B[0], 0, 1e-9);
    EXPECT_NEAR(B[2], 0, 1e-9);
}

TEST(BMagnetShipped, MuonTurnsOnItsCyclotronCircle)
{
    if (!shipped())
        GTEST_SKIP() << "field maps not built in " << datadir;
    species_build();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(ZELVAR_BINARY_DIR), 0); // the program folder: maps are read from "datafiles/"
    CellPtr c(Cell_new(CELL_ELEMENT, "bend"));
    c->type = "BMagnet";
    for (int n = 0; n < BMAP_PLANES; n++)
        Cell_setstr(c.get(), ("File" + std::to_string(n + 1)).c_str(), fieldmap_filename[n]);
    c->rt.place = Frame_identity();
    c->rt.ctype = &bmagnet_type;
    bmagnet_type.readcell(c.get(), nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(BMagnet_mapsloaded());

    // A mu+ of 29.9792458 MeV/c along +z through the centre: radius 0.1 m in 1 T.
    const double p = 29.9792458 * JOULES_PER_MEV / SPEED_OF_LIGHT, m = species_mass(MUPLUS);
    Particle mu = Particle_new(1, 1);
    mu.species = MUPLUS;
    mu.x = mu.y = mu.z = 0;
    mu.Ux = mu.Uy = 0;
    mu.Uz = p / m;
    const double gamma = gamma_fromU(0, 0, mu.Uz);
    const double half = M_PI * gamma * m / (species_charge(MUPLUS) * 1.0); // half a turn, s
    Cell* cells[1] = {c.get()};
    const Nearby nb{cells, 1};
    const int steps = 4000;
    const double h = half / steps;
    double xmin = 0;
    for (int i = 0; i < steps; i++) {
        Particle_rk4(&mu, nb, i * h, h);
        xmin = std::min(xmin, mu.x);
    }
    // v x B for +z and +y points along -x: the circle lies on the -x side.
    EXPECT_NEAR(mu.x, -0.2, 1e-3);
    EXPECT_NEAR(xmin, -0.2, 1e-3);
    EXPECT_NEAR(mu.z, 0, 1e-3);
    EXPECT_NEAR(mu.y, 0, 1e-9);
    EXPECT_NEAR(mu.Uz, -p / m, 1e-3 * p / m);
    EXPECT_NEAR(std::sqrt(mu.Ux * mu.Ux + mu.Uy * mu.Uy + mu.Uz * mu.Uz), p / m, 1e-9 * p / m);
}
