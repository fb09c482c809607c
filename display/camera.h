// The camera of the three-dimensional view: its record (also the camera block of
// "display.dat"), the perspective projection, fly-through navigation by mouse or
// keyboard, the automatic views, and the drawing hooks through which every line
// and point of the view is emitted, in the standard or the anaglyph stereo form.
//
// Lines and points are gathered into one vertex array per batch and drawn with a
// single call when the batch ends; in stereo the whole batch is drawn once per eye.
#pragma once
#include <cstdint>
#include <cstddef>

struct Simulation;
struct Cell;

enum { CAMERA_BLOCK_BYTES = 164 };
// Largest turn rate a settings file may hold, rad per frame (navigation gives
// 0.001 rad per pixel of the mouse from the window's centre).
constexpr float CAMERA_MAXRATE = 100;

struct Camera {
    double pos[3];      // eye position, m
    double X[3];        // right on the screen
    double Y[3];        // down on the screen
    double Z[3];        // viewing direction
    int32_t vp[4];      // viewport x0, x1, y0, y1 (y from the top)
    float cx, cy;       // principal point, pixels within the viewport
    float f;            // focal length, pixels
    float vel[3];       // m per frame
    float rate[3];      // a (Y toward Z), b (X toward Z), c (X toward Y), rad per frame
    int32_t scheme;     // stereo colour scheme 0..3
    float centreshift;  // stereo centre shift, fraction of the viewport width
    float eyesep;       // eye separation, m
    float mindepth;     // nearer points are not projected, m
};

extern Camera camera;
extern float cameraspeed; // forward speed, m per frame (not saved)

// The block in file form (little-endian, IEEE) and back; decode needs 164 bytes.
void camera_encode(const Camera& c, uint8_t out[CAMERA_BLOCK_BYTES]);
Camera camera_decode(const uint8_t in[CAMERA_BLOCK_BYTES]);

// Every field to its reset value for a W x H window, then cameraapply.
void camerareset(int w, int h);
// Viewport, principal point and focal length from the window size (as at reset).
void camerasetwindow(int w, int h);
// Loads the view and projection into GL (nothing without a GL window).
void cameraapply();
// The projection matrix (column-major) that cameraapply loads.
void cameraprojection(const Camera& c, double m[16]);
// Pixel position of a global point, or (-1, -1) nearer than the minimum depth.
void viewproject(const double q[3], double* sx, double* sy);
double viewdepth(const double q[3]);
// One frame of navigation; keyboard mode uses the arrows and keypad +/-.
void cameranavigate(bool keyboardmode);
void cameramove(double frames);
// The forward-speed rule for one frame.
float cameraspeedstep(float s, bool accelerate, bool decelerate);
// Places the camera on the bunch of active particles; false (nothing done) with fewer than 2.
bool cameraautoview(const Simulation* sim);
// Looks at the middle of a found cell.
void camerafindcell(const Cell* cell);

// ---- drawing hooks and batches ----
typedef void (*ViewLineFn)(const double a[3], const double b[3], int colour);
typedef void (*ViewPointFn)(const double p[3], int colour);
extern ViewLineFn viewline;
extern ViewPointFn viewpoint;
// Installs the stereo (true) or the standard hooks.
void setstereo(bool on);
bool stereoon();
// The eight colours of the stereo pairs.
extern const int stereocolours[8];

// Additive batches: blending one / one minus source colour, lighting and depth
// writes off. Lines and points go to separate arrays; endbatch draws both.
void beginbatch();
void endbatch();
// Vertices gathered in the current batch (tests).
size_t batchlinevertices();
size_t batchpointvertices();
// Point size for the next batches (big or small particles).
void setbatchpointsize(float size);
