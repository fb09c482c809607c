// The view camera: projection, navigation, automatic views and the batched
// drawing hooks with their anaglyph stereo form.
#include "display/camera.h"

#include "display/window.h"
#include "lattice/cell.h"
#include "tracking/simulation.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// All zero at first, axes included, so projection means nothing until camerareset or another
// writer has filled it.
Camera camera{};
float cameraspeed = 0;

// Used in pairs: endbatch takes entry scheme ^ 1 for the eye on the +X side and entry scheme for
// the other. Scheme 0 gives 0xFF0000 and 0x00FF00.
const int stereocolours[8] = {0x00FF00, 0xFF0000, 0x0000FF, 0xFF0000, 0x009900, 0x990000, 0x000099, 0x990000};

namespace {

// Depths along the viewing direction that the projection maps to -1 and +1 in normalised device
// coordinates.
constexpr double NEAR = 0.01, FAR = 1000;

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void set3(double v[3], double x, double y, double z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// Little-endian field writers and readers of the block.
struct Writer {
    // Moves on with each write, so the order of calls alone fixes the layout of the block.
    uint8_t* p;
    void bytes(const void* v, int n)
    {
        // The block is little-endian; so is every machine the client runs on.
        memcpy(p, v, n);
        p += n;
    }
    void d(double v) { bytes(&v, 8); }
    void f(float v) { bytes(&v, 4); }
    void i(int32_t v) { bytes(&v, 4); }
};
struct Reader {
    const uint8_t* p;
    void bytes(void* v, int n)
    {
        // Copying bytes avoids any alignment demand on the position in the block.
        memcpy(v, p, n);
        p += n;
    }
    double d()
    {
        double v;
        bytes(&v, 8);
        return v;
    }
    float f()
    {
        float v;
        bytes(&v, 4);
        return v;
    }
    int32_t i()
    {
        int32_t v;
        bytes(&v, 4);
        return v;
    }
};

// ---- batches ----
std::vector<float> linepos, pointpos;
// Three bytes per vertex, kept in step with the three floats in the position arrays; push is what
// adds to both together.
std::vector<uint8_t> linecol, pointcol;
bool inbatch = false;
bool stereo = false;
float pointsize = 2;

// Positions are narrowed to float for GL, and a 0xRRGGBB colour is split from the high byte down:
// 0x009900 is stored as 0, 153, 0.
void push(std::vector<float>& pos, std::vector<uint8_t>& col, const double p[3], int colour)
{
    pos.push_back((float)p[0]);
    pos.push_back((float)p[1]);
    pos.push_back((float)p[2]);
    col.push_back((uint8_t)(colour >> 16));
    col.push_back((uint8_t)(colour >> 8));
    col.push_back((uint8_t)colour);
}

void standardline(const double a[3], const double b[3], int colour)
{
    push(linepos, linecol, a, colour);
    push(linepos, linecol, b, colour);
}
void standardpoint(const double p[3], int colour) { push(pointpos, pointcol, p, colour); }

// Draws the gathered arrays; colour >= 0 replaces the vertices' own colours.
void drawarrays(int colour)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    // With the colour array left off, the single current colour applies to every vertex, which is
    // how one batch serves both eyes in stereo.
    if (colour < 0)
        glEnableClientState(GL_COLOR_ARRAY);
    else
        glColor3ub((GLubyte)(colour >> 16), (GLubyte)(colour >> 8), (GLubyte)colour);
    if (!linepos.empty()) {
        glVertexPointer(3, GL_FLOAT, 0, linepos.data());
        if (colour < 0)
            glColorPointer(3, GL_UNSIGNED_BYTE, 0, linecol.data());
        glDrawArrays(GL_LINES, 0, (GLsizei)(linepos.size() / 3));
    }
    if (!pointpos.empty()) {
        glPointSize(pointsize);
        glVertexPointer(3, GL_FLOAT, 0, pointpos.data());
        if (colour < 0)
            glColorPointer(3, GL_UNSIGNED_BYTE, 0, pointcol.data());
        glDrawArrays(GL_POINTS, 0, (GLsizei)(pointpos.size() / 3));
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Shifts the global camera relative to where it stands, so the caller must restore it. With eyesep
// 0.025 one unit of side moves the eye 0.0125 m along X; with centreshift 0.1 and a viewport 800
// wide it moves cx by 40 pixels.
void eyeshift(double side)
{
    for (int k = 0; k < 3; k++)
        camera.pos[k] += side * 0.5 * camera.eyesep * camera.X[k];
    camera.cx += (float)(side * 0.5 * camera.centreshift * (camera.vp[1] - camera.vp[0]));
}

} // namespace

ViewLineFn viewline = standardline;
ViewPointFn viewpoint = standardpoint;

void camera_encode(const Camera& c, uint8_t out[CAMERA_BLOCK_BYTES])
{
    // The sequence below is the file format and must match camera_decode: 12 doubles, 4 integers,
    // 9 floats, the scheme and 3 floats, which is 96 + 16 + 36 + 4 + 12 = 164 bytes.
    Writer w{out};
    for (const double* v : {c.pos, c.X, c.Y, c.Z})
        for (int k = 0; k < 3; k++)
            w.d(v[k]);
    for (int k = 0; k < 4; k++)
        w.i(c.vp[k]);
    w.f(c.cx);
    w.f(c.cy);
    w.f(c.f);
    for (int k = 0; k < 3; k++)
        w.f(c.vel[k]);
    for (int k = 0; k < 3; k++)
        w.f(c.rate[k]);
    w.i(c.scheme);
    w.f(c.centreshift);
    w.f(c.eyesep);
    w.f(c.mindepth);
}

Camera camera_decode(const uint8_t in[CAMERA_BLOCK_BYTES])
{
    Camera c{};
    Reader r{in};
    for (double* v : {c.pos, c.X, c.Y, c.Z})
        for (int k = 0; k < 3; k++)
            v[k] = r.d();
    for (int k = 0; k < 4; k++)
        c.vp[k] = r.i();
    c.cx = r.f();
    c.cy = r.f();
    c.f = r.f();
    for (int k = 0; k < 3; k++)
        c.vel[k] = r.f();
    for (int k = 0; k < 3; k++)
        c.rate[k] = r.f();
    // Keeps the scheme in 0..3 whatever the block holds, so it stays a valid index into
    // stereocolours.
    c.scheme = r.i() & 3;
    c.centreshift = r.f();
    c.eyesep = r.f();
    c.mindepth = r.f();
    return c;
}

void camerasetwindow(int w, int h)
{
    camera.vp[0] = 0;
    camera.vp[1] = w;
    camera.vp[2] = 0;
    camera.vp[3] = h;
    camera.cx = (float)(w / 2);
    camera.cy = (float)(h / 2);
    // A focal length equal to the height gives a vertical field of view of 2 atan(0.5), about 53
    // degrees, at any window size.
    camera.f = (float)h;
}

void camerareset(int w, int h)
{
    camera = Camera{};
    // The eye stands back along -y and looks along +y, with global z to the right and x down on
    // the screen.
    set3(camera.pos, 0, -0.7, 0.3);
    set3(camera.X, 0, 0, 1);
    set3(camera.Y, 1, 0, 0);
    set3(camera.Z, 0, 1, 0);
    camerasetwindow(w, h);
    camera.scheme = 0;
    camera.centreshift = 0.1f;
    camera.eyesep = 0.025f;
    camera.mindepth = 0.0001f;
    cameraspeed = 0;
    cameraapply();
}

void cameraprojection(const Camera& c, double m[16])
{
    double w = c.vp[1] - c.vp[0], h = c.vp[3] - c.vp[2];
    // An empty viewport counts as one pixel, which keeps the divisions below finite.
    if (w <= 0)
        w = 1;
    if (h <= 0)
        h = 1;
    for (int i = 0; i < 16; i++)
        m[i] = 0;
    m[0] = 2 * c.f / w;
    // Negative because camera Y runs down the screen while GL's y runs up.
    m[5] = -2 * c.f / h;
    // Moves the principal point off the middle; with cx = w / 2 the term is 0.
    m[8] = 2 * c.cx / w - 1;
    m[9] = -(2 * c.cy / h - 1);
    m[10] = (FAR + NEAR) / (FAR - NEAR);
    // Makes clip w equal to the depth along +Z, since this camera looks along its positive Z axis
    // rather than GL's usual negative one.
    m[11] = 1;
    m[14] = -2 * FAR * NEAR / (FAR - NEAR);
}

void cameraapply()
{
    // Lets the functions that move the camera run before a window is open; only their GL part is
    // dropped.
    if (!windowgl())
        return;
    const Camera& c = camera;
    // GL measures the viewport from the bottom of the window and vp from the top, so the lower
    // edge is screenh - vp[3].
    glViewport(c.vp[0], screenh - c.vp[3], c.vp[1] - c.vp[0], c.vp[3] - c.vp[2]);
    double p[16];
    cameraprojection(c, p);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(p);
    // Listed column by column: the rows of the rotation are X, Y and Z, and the last column brings
    // the eye to the origin.
    double mv[16] = {c.X[0], c.Y[0], c.Z[0], 0, c.X[1], c.Y[1], c.Z[1], 0, c.X[2], c.Y[2], c.Z[2], 0,
                     -dot3(c.X, c.pos), -dot3(c.Y, c.pos), -dot3(c.Z, c.pos), 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(mv);
}

void viewproject(const double q[3], double* sx, double* sy)
{
    double d[3] = {q[0] - camera.pos[0], q[1] - camera.pos[1], q[2] - camera.pos[2]};
    double z = dot3(d, camera.Z);
    // Also catches points behind the eye, and keeps the division below away from zero for a
    // positive mindepth.
    if (z < camera.mindepth) {
        *sx = *sy = -1;
        return;
    }
    // Pixels per metre at this depth: with f = 600 and z = 2, a point 0.1 m to the right lands 30
    // pixels right of cx.
    double s = camera.f / z;
    *sx = s * dot3(d, camera.X) + camera.cx;
    *sy = s * dot3(d, camera.Y) + camera.cy;
}

double viewdepth(const double q[3])
{
    double d[3] = {q[0] - camera.pos[0], q[1] - camera.pos[1], q[2] - camera.pos[2]};
    return dot3(d, camera.Z);
}

// Speed grows by 0.01 per frame up to 0.1 and by 10 percent per frame beyond, where 1.1 s is the
// larger step. Accelerating out of reverse does not brake gradually: -0.5 becomes 0.01 at once.
// Deceleration mirrors this, and with neither input the speed drops to 0.
float cameraspeedstep(float s, bool accelerate, bool decelerate)
{
    if (accelerate)
        s = std::max(std::max(s, 0.0f) + 0.01f, 1.1f * s);
    if (decelerate)
        s = std::min(-std::max(-s, 0.0f) - 0.01f, 1.1f * s);
    if (!accelerate && !decelerate)
        s = 0;
    return s;
}

void cameranavigate(bool keyboardmode)
{
    bool acc, dec;
    if (keyboardmode) {
        acc = keydown(VK_ADD);
        dec = keydown(VK_SUBTRACT);
    } else {
        acc = (mousebuttons & 1) != 0;
        dec = (mousebuttons & 2) != 0;
    }
    cameraspeed = cameraspeedstep(cameraspeed, acc, dec);
    // Assigned afresh each frame, so the sideways part added under Control does not build up.
    for (int k = 0; k < 3; k++)
        camera.vel[k] = (float)(cameraspeed * camera.Z[k]);
    double dx, dy;
    int W = screenw > 0 ? screenw : 1, H = screenh > 0 ? screenh : 1;
    if (keyboardmode) {
        // Arrow keys stand in for a mouse offset of 25 pixels; Shift makes it 125, Alt 2.5, and
        // both together 12.5.
        dx = 25.0 * ((keydown(VK_RIGHT) ? 1 : 0) - (keydown(VK_LEFT) ? 1 : 0));
        dy = 25.0 * ((keydown(VK_DOWN) ? 1 : 0) - (keydown(VK_UP) ? 1 : 0));
        if (keydown(VK_SHIFT)) {
            dx *= 5;
            dy *= 5;
        }
        if (keydown(VK_MENU)) {
            dx *= 0.1;
            dy *= 0.1;
        }
    } else {
        dx = mousex - W / 2;
        dy = mousey - H / 2;
    }
    if (keydown(VK_CONTROL)) {
        // Under Control the offset slides the eye instead of turning it. The sinh gives fine
        // control near the centre and fast travel at the edge: r = 0.5 gives about 5.5 m per
        // frame. The 1e-6 keeps r above zero for the divisions by r.
        double u = dx / W, v = dy / H, r = std::sqrt(u * u + v * v + 1e-6), g = 0.01 * std::sinh(14 * r);
        for (int k = 0; k < 3; k++)
            camera.vel[k] += (float)(g * (u / r) * camera.X[k] + g * (v / r) * camera.Y[k]);
        camera.rate[0] = camera.rate[1] = 0;
    } else {
        // An offset of 100 pixels to the right gives a rate of -0.1, which cameramove turns into a
        // swing of Z toward X.
        camera.rate[0] = (float)(-0.001 * dy);
        camera.rate[1] = (float)(-0.001 * dx);
    }
    // Must follow the reading of mousex and mousey; recentring makes the next frame's offset count
    // new movement only.
    if (!keyboardmode)
        window_setmouse(W / 2, H / 2);
    cameramove(1);
    cameraapply();
}

void cameramove(double k)
{
    Camera& c = camera;
    for (int i = 0; i < 3; i++)
        c.pos[i] += k * c.vel[i];
    double a = c.rate[0] * k, b = c.rate[1] * k, g = c.rate[2] * k;
    // Splits the turn into about ten steps per radian, because each step below is only a
    // small-angle rotation. A turn of 0.35 takes 3 steps, and CAMERA_MAXRATE over one frame takes
    // 1000.
    int n = (int)std::max({1.0, 10 * std::fabs(a), 10 * std::fabs(b), 10 * std::fabs(g)});
    a /= n;
    b /= n;
    g /= n;
    for (int s = 0; s < n; s++) {
        double X[3], Y[3], Z[3];
        for (int i = 0; i < 3; i++) {
            // The new axes are built in temporaries because each one needs the old values of the
            // other two.
            X[i] = c.X[i] + g * c.Y[i] + b * c.Z[i];
            Y[i] = c.Y[i] - g * c.X[i] + a * c.Z[i];
            Z[i] = c.Z[i] - b * c.X[i] - a * c.Y[i];
        }
        // Columns of the matrix whose rows are X, Y, Z.
        double c1[3] = {X[0], Y[0], Z[0]}, c2[3] = {X[1], Y[1], Z[1]}, c3[3] = {X[2], Y[2], Z[2]};
        // The small-angle step leaves the axes slightly skewed. Each pair shares the correction
        // equally, hence the halves, so no axis is favoured. Making the columns of a square matrix
        // orthonormal does the same for its rows, which are the axes.
        double d12 = 0.5 * dot3(c1, c2), d13 = 0.5 * dot3(c1, c3), d23 = 0.5 * dot3(c2, c3);
        double n1[3], n2[3], n3[3];
        for (int i = 0; i < 3; i++) {
            n1[i] = c1[i] - (d12 * c2[i] + d13 * c3[i]);
            n2[i] = c2[i] - (d12 * c1[i] + d23 * c3[i]);
            n3[i] = c3[i] - (d13 * c1[i] + d23 * c2[i]);
        }
        for (double* col : {n1, n2, n3}) {
            double l = std::sqrt(dot3(col, col));
            // A null column stays null instead of being divided by zero.
            if (l > 0)
                for (int i = 0; i < 3; i++)
                    col[i] /= l;
        }
        // Turns the corrected columns back into the rows X, Y and Z.
        set3(c.X, n1[0], n2[0], n3[0]);
        set3(c.Y, n1[1], n2[1], n3[1]);
        set3(c.Z, n1[2], n2[2], n3[2]);
    }
    cameraapply();
}

bool cameraautoview(const Simulation* sim)
{
    // Limits the range to records that exist, even if activeend is larger.
    size_t n = std::min(sim->particles.activeend, sim->particles.records.size());
    if (n < 2)
        return false;
    double sz = 0, szz = 0, sx = 0, sxx = 0;
    for (size_t i = 0; i < n; i++) {
        const Particle& p = sim->particles.records[i];
        sz += p.z;
        szz += p.z * p.z;
        sx += p.x;
        sxx += p.x * p.x;
    }
    double mz = sz / n, mx = sx / n;
    double vz = szz / n - mz * mz, vx = sxx / n - mx * mx;
    // Rounding can push the variance of a tight bunch below zero, so it is clipped before the
    // root. The floor of 0.01 keeps the eye at least 0.066 m away.
    double sigz = std::max(0.01, std::sqrt(std::max(0.0, vz)));
    double sigx = std::max(0.01, std::sqrt(std::max(0.0, vx)));
    double W = screenw > 0 ? screenw : 1, H = screenh > 0 ? screenh : 1;
    set3(camera.pos, mx, -1.1 * std::max(6 * sigz, 6 * sigx * W / H), mz);
    set3(camera.X, 0, 0, 1);
    set3(camera.Y, -1, 0, 0);
    set3(camera.Z, 0, 1, 0);
    cameraapply();
    return true;
}

void camerafindcell(const Cell* cell)
{
    set3(camera.X, 0, 0, 1);
    set3(camera.Y, 1, 0, 0);
    set3(camera.Z, 0, 1, 0);
    const Frame& f = cell->rt.entry;
    Vec e = Mat_col(f.m, 2);
    double L = Cell_getnum(cell, "length"), R = Cell_getnum(cell, "radius");
    // Aims at the entry point plus half the length along the frame's third axis. The eye backs off
    // in -y by five times the larger size plus 0.1: length 0.2 and radius 0.05 give 1.1 m.
    set3(camera.pos, f.pos.x + 0.5 * L * e.x, f.pos.y + 0.5 * L * e.y - 5 * std::max(L, R) - 0.1,
         f.pos.z + 0.5 * L * e.z);
    cameraapply();
}

// ---- hooks and batches ----

void setstereo(bool on)
{
    stereo = on;
    // Both forms gather into the batch; stereo differs only in how endbatch draws it.
    viewline = standardline;
    viewpoint = standardpoint;
}
bool stereoon() { return stereo; }

// Drops whatever was gathered before, so batches cannot be nested. The vectors keep their
// capacity, which spares reallocation from frame to frame.
void beginbatch()
{
    linepos.clear();
    linecol.clear();
    pointpos.clear();
    pointcol.clear();
    inbatch = true;
}

void endbatch()
{
    inbatch = false;
    // The arrays are not emptied here or after drawing, so the vertex counts stay readable until
    // the next beginbatch.
    if (!windowgl() || (linepos.empty() && pointpos.empty()))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_POINT_BIT);
    glEnable(GL_BLEND);
    // Overlaps brighten toward full intensity without clipping, and the order of drawing does not
    // matter: 0.4 over 0.4 gives 0.64.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    if (!stereo) {
        drawarrays(-1);
    } else {
        // A full copy, because eyeshift changes both pos and cx; restoring it also avoids rounding
        // drift from shifting back.
        Camera saved = camera;
        eyeshift(+1);
        cameraapply();
        drawarrays(stereocolours[(camera.scheme ^ 1) & 7]);
        // Shifts are relative, so reaching the other eye from +1 takes -2.
        eyeshift(-2);
        cameraapply();
        drawarrays(stereocolours[camera.scheme & 7]);
        camera = saved;
        cameraapply();
    }
    glDepthMask(GL_TRUE);
    glPopAttrib();
}

size_t batchlinevertices() { return linepos.size() / 3; }
size_t batchpointvertices() { return pointpos.size() / 3; }
void setbatchpointsize(float size) { pointsize = size; }
