// The driver's side of the network client: the configuration's proxy and upload
// settings applied, and the sends and refreshes of the cycle.
#pragma once

// Takes the proxy and upload settings of `settings` into the network client and
// installs the results store's sample-file steps. Called after every read of
// "config.txt".
void applynetworksettings();
// "-s": sends "results.txt" with the user name (exits when it is too short).
void networkmanualsend();
// Auto-send: sends "results.txt" when enough results have gathered.
void networkautosend();
// The sample-file refresh for the preferred lattices, when due.
void samplefilecheck();
// The lattice-file refresh into "lattices", when due.
void latticedownloadcheck();
