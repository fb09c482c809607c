// The build's version identifier and the texts that carry it.
#pragma once

#define ZELVAR_VERSION "v4.45"
#define ZELVAR_WINDOWTITLE "Zelvar Simulation " ZELVAR_VERSION
// The project web site, named where a newer client must be fetched.
#define ZELVAR_WEBSITE "http://zelvar.example.org/"
