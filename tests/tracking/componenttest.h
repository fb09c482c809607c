// Helpers for tests of single components: cells with a placement frame, particles
// that fly straight (no nearby components) and a private working folder.
#pragma once
#include "core/messages.h"
#include "lattice/cell.h"
#include "platform/files.h"
#include "tracking/integrator.h"
#include "tracking/kinematics.h"
#include "tracking/particle.h"
#include "tracking/simulation.h"
#include "tracking/species.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

inline CellPtr testcell(const char* name, const char* type, const Frame& place = Frame_identity())
{
    species_build();
    CellPtr c(Cell_new(CELL_ELEMENT, name));
    c->type = type;
    c->rt.place = place;
    c->rt.entry = place;
    for (int k = 0; k < 3; k++) {
        c->rt.boxmin[k] = 1e20;
        c->rt.boxmax[k] = -1e20;
    }
    return c;
}

// A particle of the species at a position with U = gamma v (m/s).
inline Particle testparticle(int species, Vec pos, Vec U, uint32_t id = 1)
{
    species_build();
    Particle p = Particle_new(12345u, id);
    p.species = species;
    p.x = pos.x, p.y = pos.y, p.z = pos.z;
    p.Ux = U.x, p.Uy = U.y, p.Uz = U.z;
    return p;
}

// The particle after flying field-free from t0 to t1.
inline Particle flown(const Particle& p0, double t0, double t1)
{
    Particle p1;
    Particle_copystate(&p1, &p0);
    p1.nearbycount = 0;
    Particle_advance(&p1, Nearby{nullptr, 0}, t0, t1 - t0, nullptr);
    return p1;
}

// Runs the test in a fresh folder of its own (with a "datafiles" folder) and goes
// back and removes it afterwards.
class InTempFolder : public testing::Test {
protected:
    std::string folder, previous;
    void SetUp() override
    {
        displaymode = 1;
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        std::string pattern = platform_tempfolder() + "/zelvar-components-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        folder = buf.data();
        ASSERT_EQ(chdir(folder.c_str()), 0);
        platform_makefolder("datafiles");
    }
    void TearDown() override
    {
        if (chdir(previous.c_str()) != 0)
            return;
        platform_removetree(folder.c_str());
    }
    static void write(const char* path, const std::string& text)
    {
        ASSERT_TRUE(platform_replacefile(path, text.data(), text.size()));
    }
    static std::string read(const char* path)
    {
        std::string s;
        platform_readwhole(path, s);
        return s;
    }
};
