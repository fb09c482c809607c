// Little-endian binary fields for the program's own file formats (cell trees,
// auto-save sections): writers append to a std::string, the reader is bounded and
// records an overrun instead of reading past its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline void bytes_putu8(std::string& out, uint8_t v)
{
    out.push_back((char)v);
}
inline void bytes_putu32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((char)(v >> (8 * i)));
}
inline void bytes_puti32(std::string& out, int32_t v)
{
    bytes_putu32(out, (uint32_t)v);
}
inline void bytes_putu64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out.push_back((char)(v >> (8 * i)));
}
inline void bytes_putf64(std::string& out, double v)
{
    uint64_t u;
    memcpy(&u, &v, 8);
    bytes_putu64(out, u);
}
inline void bytes_putraw(std::string& out, const void* data, size_t n)
{
    out.append((const char*)data, n);
}
// The text and its terminating NUL.
inline void bytes_putcstr(std::string& out, const char* text)
{
    out.append(text ? text : "");
    out.push_back('\0');
}

// Reads fields from data[0..size); a read that does not fit sets overrun, returns
// zero bytes and leaves pos at size.
struct ByteReader {
    const unsigned char* data;
    size_t size;
    size_t pos;
    bool overrun;
};

inline ByteReader ByteReader_make(const void* data, size_t size)
{
    return ByteReader{(const unsigned char*)data, size, 0, false};
}
inline bool ByteReader_raw(ByteReader* r, void* out, size_t n)
{
    if (n > r->size - r->pos) {
        if (n)
            memset(out, 0, n);
        r->pos = r->size;
        r->overrun = true;
        return false;
    }
    if (n)
        memcpy(out, r->data + r->pos, n);
    r->pos += n;
    return true;
}
inline uint8_t ByteReader_u8(ByteReader* r)
{
    uint8_t v;
    ByteReader_raw(r, &v, 1);
    return v;
}
inline uint32_t ByteReader_u32(ByteReader* r)
{
    unsigned char b[4];
    ByteReader_raw(r, b, 4);
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
inline int32_t ByteReader_i32(ByteReader* r)
{
    return (int32_t)ByteReader_u32(r);
}
inline uint64_t ByteReader_u64(ByteReader* r)
{
    uint64_t lo = ByteReader_u32(r);
    uint64_t hi = ByteReader_u32(r);
    return lo | hi << 32;
}
inline double ByteReader_f64(ByteReader* r)
{
    uint64_t u = ByteReader_u64(r);
    double v;
    memcpy(&v, &u, 8);
    return v;
}
// A NUL-terminated string. One that meets the end of the data is missing: false,
// overrun set, out left empty.
inline bool ByteReader_cstr(ByteReader* r, std::string* out)
{
    const void* nul = r->pos < r->size ? memchr(r->data + r->pos, 0, r->size - r->pos) : nullptr;
    if (!nul) {
        out->clear();
        r->pos = r->size;
        r->overrun = true;
        return false;
    }
    size_t n = (size_t)((const unsigned char*)nul - (r->data + r->pos));
    out->assign((const char*)r->data + r->pos, n);
    r->pos += n + 1;
    return true;
}
