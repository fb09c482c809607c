// The viewer's reading of one results file.
#pragma once
#include "results/result.h"

// Every acceptable record of the text results file; empty when it cannot be read.
ResultList viewer_loadfile(const char* path);
