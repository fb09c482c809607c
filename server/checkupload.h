// Verification of an uploaded results file with the client's own readers and
// result signature, against the server's copy of the lattices ("lattices/") and
// their data files ("datafiles/") in the working folder. A record is accepted
// when it is a signed record of a lattice the server has, of a version the
// client accepts, its signature recomputes to the stored bytes and the score its
// line shows is the signed one (the trimmed mean of its scores). TEST lines,
// unsigned records, records of unknown lattices and edited records are refused.
//
// What is kept of an accepted record is what its signature covers, rebuilt in the
// client's form: the genome's ordinary entries (metadata such as "#runs" is nobody's
// word and is dropped), the signed score, the work, the version, the lattice name as
// the server's file has it and the signature, with an empty trailer. Its duplicate
// key is made from the same signed content, so no unsigned change makes a result
// count twice.
#pragma once
#include "server/store.h"

#include <map>
#include <string>
#include <vector>

struct RefusedRecord {
    int position = 0;    // 1-based, among the file's records
    const char* reason;  // one line of plain text, a static string
    std::string record;  // the record made printable and shortened, for the log
};
struct UploadCheck {
    bool binary = false;                 // the file was a binary results file
    bool unreadable = false;             // a binary results file with an invalid header
    std::vector<StoredRecord> accepted;  // in file order
    std::vector<RefusedRecord> refused;  // in file order, every refused record
};

// Checks every record of the file's bytes (text or binary, told apart by the
// binary magic). May run in any number of threads at once.
UploadCheck checkupload(const std::string& data);

// The uploader's name from an upload file name "yyyyMMdd-HHmmss-XXXXX-user.ext":
// the text after the third '-' without the extension; the whole stem when the
// name has another form; made printable and at most 64 characters; "unknown" when empty.
std::string uploaduser(const std::string& filename);
// A client version folder ("v4.4x") made printable, at most 32 characters.
std::string uploadfolder(const std::string& folder);

// The lattices the server has (names as their files have them), and the one a
// name from outside means (case ignored), "" when none.
std::vector<std::string> serverlattices();
std::string serverlattice(const std::string& name);
// Per lattice the server has (name in lower case), the digests its records are
// signed with, written out: two servers whose prints agree accept the same records.
std::map<std::string, std::string> serverlatticeprints();
