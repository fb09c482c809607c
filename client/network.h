// The driver's side of the network client: the configuration's proxy and upload
// settings applied, and the sends and refreshes of the cycle.
#pragma once

// Takes the proxy, upload and project-server settings of `settings` (the project
// server of "-project:" first) into the network client and installs the results
// store's sample-file steps. Called after every read of "config.txt" and of the
// switches.
void applynetworksettings();
// At start-up: the records of a send that never finished go back into "results.txt".
void networkstartup();
// "-s": sends "results.txt" with the user name (exits when it is too short).
void networkmanualsend();
// Auto-send: sends "results.txt" when enough results have gathered.
void networkautosend();
// The sample-file refresh for the preferred lattices, when due.
void samplefilecheck();
// The lattice-file refresh into "lattices", when due.
void latticedownloadcheck();
