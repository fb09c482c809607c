// The scatter screen.
#include "viewer/screens.h"

void scatterscreen(const std::vector<const Result*>&) {}
