// "-bintotxt" and "-txttobin": a results file converted between its binary and its
// text form.
#pragma once

// Converts in (binary when tobinary is false, text when it is true) into out.
// Refuses, with a message naming the file, an input that is missing, cannot be
// read or is not of the form the switch converts from, and an output that is the
// input itself. The whole input is read before the output is written, the output
// is replaced atomically, and the input is never changed. Returns the exit
// status: 0 when converted, 1 when refused or the output could not be written.
int convertresults(const char* in, const char* out, bool tobinary);
