// Component listings: a built machine written out as lattice text that reads back
// as the same machine, as a one-line-per-element listing, or as a LaTeX table
// (plain ".tex", or a PDF made by the external pdflatex).
//
// Numbers are written with six significant digits ("%lg"), so a listing read back
// gives the machine up to that precision. Coordinates come from the placement
// frames that the beamline builder sets (zero in a lattice that was only read).
#pragma once
#include <string>

struct Cell;

// Lattice text (separator 0): per element a format statement "{Type attr ...}"
// and the element statement "name value ..."; per composite its children and the
// definition "name: child,child,...;". With a non-zero separator, an element is
// "Type name" and "attr=value" each followed by the separator. With coordinates,
// each element also shows where its placement frame starts and ends.
std::string Cell_print(const Cell* cell, bool coordinates, char separator);

// A LaTeX longtable of the cell. For a composite, blockages and finishing
// apertures are removed from it first and a source rod loses its "Timespread",
// "Axial", "X" and "Y" (the cell is changed in place); rows are grouped by type
// and the beamline order is written with repeated blocks compressed ("3*A").
std::string Cell_latex(Cell* cell);

// Writes base + ".tex" (a whole document around Cell_latex), runs pdflatex on it
// twice and deletes base + ".tex", ".aux" and ".log", leaving base + ".pdf". A
// missing or failing pdflatex is reported by message and base + ".tex" is kept
// (with pdflatex's output in base + "_pdflatex.txt" when it ran and failed); the
// other side files still go. False when no PDF was made.
bool Cell_latexpdf(Cell* cell, const char* base);
