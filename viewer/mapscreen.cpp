// The map screen.
#include "viewer/screens.h"

void mapscreen(const std::vector<const Result*>&) {}
