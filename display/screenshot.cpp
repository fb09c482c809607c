// Screenshots: the window's pixels as a 24-bit BMP and, in place of an outside
// converter, the same pixels as a PNG written with libpng.
#include "display/window.h"

#include "platform/clock.h"
#include "platform/files.h"

#include <GL/gl.h>
#include <png.h>

#include <cstdio>
#include <vector>

namespace {

void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = (char)(v & 255);
    s[at + 1] = (char)((v >> 8) & 255);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)((v >> (8 * i)) & 255);
}

// Frame-buffer rectangle (origin top left) as bottom-up rows of 3*w bytes, BGR.
std::vector<uint8_t> readpixels(int x, int y, int w, int h)
{
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    if (!windowgl() || w <= 0 || h <= 0)
        return rgb;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, screenh - y - h, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

struct PngOut {
    std::string data;
};

void pngwrite(png_structp png, png_bytep bytes, png_size_t n)
{
    static_cast<PngOut*>(png_get_io_ptr(png))->data.append((const char*)bytes, n);
}

void pngflush(png_structp) {}

} // namespace

std::string encodebmp(int w, int h, const uint8_t* bgr)
{
    uint32_t rowbytes = ((uint32_t)w * 3 + 3) & ~3u;
    uint32_t image = rowbytes * (uint32_t)h;
    std::string s(54 + (size_t)image, '\0');
    s[0] = 'B', s[1] = 'M';
    put32(s, 2, 54 + image);
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, (uint32_t)w);
    put32(s, 22, (uint32_t)h);
    put16(s, 26, 1);
    put16(s, 28, 24);
    put32(s, 34, image);
    put32(s, 38, 2834);
    put32(s, 42, 2834);
    for (int row = 0; row < h; row++)
        for (int i = 0; i < w * 3; i++)
            s[54 + (size_t)row * rowbytes + i] = (char)bgr[(size_t)row * w * 3 + i];
    return s;
}

bool writepng(const char* path, int w, int h, const uint8_t* bgr)
{
    if (w <= 0 || h <= 0)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    PngOut out;
    // PNG rows run top to bottom and hold red, green, blue.
    std::vector<uint8_t> rows((size_t)w * h * 3);
    for (int r = 0; r < h; r++) {
        const uint8_t* src = bgr + (size_t)(h - 1 - r) * w * 3;
        uint8_t* dst = rows.data() + (size_t)r * w * 3;
        for (int i = 0; i < w; i++) {
            dst[3 * i] = src[3 * i + 2];
            dst[3 * i + 1] = src[3 * i + 1];
            dst[3 * i + 2] = src[3 * i];
        }
    }
    std::vector<png_bytep> pointers((size_t)h);
    for (int r = 0; r < h; r++)
        pointers[r] = rows.data() + (size_t)r * w * 3;
    // libpng reports errors by longjmp; nothing on this path owns memory that the
    // jump would skip except what png_destroy_write_struct frees.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, pngwrite, pngflush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return platform_replacefile(path, out.data.data(), out.data.size());
}

bool savebmp(int x, int y, int w, int h, const char* path)
{
    if (w <= 0 || h <= 0)
        return false;
    std::vector<uint8_t> bgr = readpixels(x, y, w, h);
    std::string file = encodebmp(w, h, bgr.data());
    return platform_replacefile(path, file.data(), file.size());
}

std::string screenshot()
{
    char name[40], png[40];
    // The stamp counts 300 ms and wraps after about eight hours: a stamp whose
    // files exist already (a second shot within 300 ms, an animation, an earlier
    // session) moves on to the next free one, so no picture is ever overwritten.
    unsigned stamp = (platform_tickcount() / 300) % 100000;
    for (int tries = 0; tries < 100000; tries++, stamp = (stamp + 1) % 100000) {
        snprintf(name, sizeof name, "screenshot%05u.bmp", stamp);
        snprintf(png, sizeof png, "screenshot%05u.png", stamp);
        if (!platform_isfile(name) && !platform_isfile(png))
            break;
    }
    // The PNG stands for the BMP once it is written, as a converter that deletes its
    // input would leave it; the BMP is only kept when the PNG cannot be written.
    std::vector<uint8_t> bgr = readpixels(0, 0, screenw, screenh);
    if (writepng(png, screenw, screenh, bgr.data()))
        return png;
    std::string file = encodebmp(screenw, screenh, bgr.data());
    platform_replacefile(name, file.data(), file.size());
    return name;
}
