// The result signature: the checksum that binds a result record to the lattice file
// (and its data files) it was computed with, and to its genome, score and work.
// Every constant of the scheme stands in resultchecksum.cpp, those of the lattice
// checksums in lattice/checksumconstants.h; whatever signs or verifies results
// (client, viewer, project server) uses this code.
//
// Variants by the record's version v:
//   4.0 <= v < 4.22         4 bytes, a fixed value
//   v < 4.0, 4.22 <= v < 4.4  4 bytes, xor of digests of genome, score, work, lattice file
//   4.4 <= v < 4.41         12 bytes, xor of digests of genome, score, work, lattice and data files
//   4.41 <= v < 4.42        the same with each data file counted once
//   v >= 4.42               12 bytes, each digest through the mixing permutation, combined
//                           by xor, the result mixed once more (the only variant written)
#pragma once
#include <cstdint>
#include <string>

// The checksum bytes of a record (genome text and result line, the line's own checksum
// field and trailer are ignored), in order, last byte most significant.
std::string resultchecksum(const char* genometext, const char* resulttext);
// The lattice digests a signature takes, for a verifier that keeps them: latticechecksum
// (name, 4), latticedatasum(name, 12, false) and latticedatasum(name, 12, true).
struct LatticeDigests {
    std::string file4, data12, data12once;
};
// resultchecksum with the lattice digests given rather than read from the files;
// *content (when given) receives resultsignedcontent of the record.
std::string resultsignature(const char* genometext, const char* resulttext, const LatticeDigests& lattice,
                            std::string* content = nullptr);
// What the signature covers, as text: the genome's ordinary entries sorted by name, the
// score (trimmed mean of the line's scores) and the work, each written as the signature
// writes them (lattice and version aside). Two records with the same text are one result.
std::string resultsignedcontent(const char* genometext, const char* resulttext);
// The 12-byte mixing permutation (a bijection on 96-bit values).
void signature_mix(unsigned char bytes[12]);
