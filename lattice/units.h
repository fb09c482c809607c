// Units of lattice quantities. Every number read from a lattice is multiplied by
// the SI value of its unit text ("1.5mm", "200MHz", "30°"), so inside the program
// lengths are metres, times seconds, fields teslas, energies joules, angles radians.
// A unit text is a table name with an optional metric prefix; '/' divides.
#pragma once

// Physical constants, the values the unit table uses.
constexpr double CLIGHT = 299792458.0;             // speed of light, m/s
constexpr double ELECTRONVOLT = 1.602176462e-19;   // electronvolt in joules (elementary charge in coulombs)
constexpr double ELECTRON_MASS = 9.10938188e-31;   // kg
constexpr double PROTON_MASS = 1.67262158e-27;     // kg
constexpr double PI = 3.14159265358979323846;
constexpr double DEGREE = PI / 180.0;              // radians per degree, 0.017453292519943295

// One row of the unit table.
struct UnitRow {
    const char* name;
    double value; // SI value
};
enum { UNIT_TABLE_ROWS = 19 };
// The unit table in its fixed order: "c" "eV" "m" "kg" "s" "V" "C" "T" "Hz" "g"
// "Gauss" "m_e" "m_p" "in" "ft" "\xB0" (degree) "rad" "%" "\x89" (per mille).
// The degree and per-mille signs are single Windows-1252 bytes; their UTF-8
// spellings "\xC2\xB0" and "\xE2\x80\xB0" are looked up as the same rows.
const UnitRow* unittable();

// The metric prefix string: character i stands for 10^(i-18); dots never match.
extern const char UNIT_PREFIXES[];

// Value of a table row by name, 0 when there is none. Matching ignores ASCII case,
// last row first; when two or more rows match that way the exact-case match wins
// (0 if none is exact). So "HZ" is hertz, "c" light speed but "C" the coulomb.
double unitlookup(const char* name);
// Factor of a metric prefix character, by the same matching rule; 0 when none.
// 'K' is kilo, 'm' milli but 'M' mega, '.' gives 0.
double unitprefix(char c);
// SI factor of a unit text. 'a/b' is unit(a)/unit(b), split at the first '/', so
// 'a/b/c' = a/(b/c). Else a table name, else a prefix plus a table name (a first
// character that is no prefix gives 0). '' warns and gives 0; a text that matches
// nothing warns "Unknown unit '...', assuming unity" and gives 1.
double unit(const char* text);

// True for the bytes that may form a unit text after a number: all but NUL, space,
// '"', '#', '\'', ',', '-', '.', the digits and ']'.
bool isunitchar(char c);
// Reads a decimal number (leading white space, sign, digits, point, exponent) from
// the start of text and scales it by the unit run behind it, or by defaultunit
// (may be null) when there is no run. Nothing numeric gives 0 and the run is read
// from the start of text. *end (if end is not null) is set behind what was consumed.
double readquantity(const char* text, const char** end, const char* defaultunit);
// Where readquantity would stop reading text (no unit is looked up).
const char* quantityend(const char* text);
