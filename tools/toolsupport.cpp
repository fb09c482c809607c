// Shared helpers of the data-file generators: random numbers, text, output.
#include "tools/toolsupport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

// Gives the generators a reproducible random stream, text and byte formatting, and file output.
// ToolRandom_seed fills the four state words and has to run before the first draw; each draw then
// advances that state, so the number and order of draws decide the generated data. appendf and
// appendfloat32 grow a string in memory, which writeoutput stores in the folder that outputfolder
// found or made.
static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

void ToolRandom_seed(ToolRandom* r, uint64_t seed) {
  for (int i = 0; i < 4; i++) {  // splitmix64
    seed += 0x9E3779B97F4A7C15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    r->s[i] = z ^ (z >> 31);
  }
}

uint64_t ToolRandom_next(ToolRandom* r) {
  uint64_t* s = r->s;
  uint64_t result = rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

double ToolRandom_uniform(ToolRandom* r) { return (double)(ToolRandom_next(r) >> 11) * 0x1.0p-53; }

// The added 1 shifts the range so that 0 cannot occur: the smallest result is 2^-53, which keeps
// the logarithm in ToolRandom_normal finite.
double ToolRandom_open(ToolRandom* r) { return ((double)(ToolRandom_next(r) >> 11) + 1.0) * 0x1.0p-53; }

double ToolRandom_normal(ToolRandom* r) {
  double u = ToolRandom_open(r);
  double phi = 2 * M_PI * ToolRandom_uniform(r);
  return std::sqrt(-2 * std::log(u)) * std::cos(phi);
}

void ToolRandom_direction(ToolRandom* r, double* dx, double* dy, double* dz) {
  // A z component uniform in [-1, 1) gives equal probability to equal areas of the sphere; a
  // uniform polar angle would crowd directions at the poles.
  double c = 2 * ToolRandom_uniform(r) - 1;
  double phi = 2 * M_PI * ToolRandom_uniform(r);
  double s = std::sqrt(1 - c * c);
  *dx = s * std::cos(phi);
  *dy = s * std::sin(phi);
  *dz = c;
}

void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof buf) {
    out.append(buf, (size_t)n);
    return;
  }
  // vsnprintf returned the full length without the terminator, hence the extra byte here. The
  // first pass used up the argument list, so it is started again.
  std::string big((size_t)n + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  out.append(big.data(), (size_t)n);
}

void appendfloat32(std::string& out, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  for (int i = 0; i < 4; i++) out.push_back((char)((bits >> (8 * i)) & 0xFF));
}

bool writeoutput(const std::string& dir, const std::string& name, const std::string& data) {
  std::string path = dir + "/" + name;
  if (platform_replacefile(path.c_str(), data.data(), data.size())) return true;
  fprintf(stderr, "Could not write %s\n", path.c_str());
  return false;
}

bool outputfolder(int argc, char** argv, const char* usage, std::string* dir) {
  if (argc != 2 || argv[1][0] == '\0') {
    fprintf(stderr, "Usage: %s\n", usage);
    return false;
  }
  *dir = argv[1];
  if (!platform_isfolder(dir->c_str()) && !platform_makefolder(dir->c_str())) {
    fprintf(stderr, "Could not create the folder %s\n", dir->c_str());
    return false;
  }
  return true;
}
