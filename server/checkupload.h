// Verification of an uploaded results file with the client's own readers and
// result signature, against the server's copy of the lattices ("lattices/") and
// their data files ("datafiles/") in the working folder. A record is accepted
// when it is a signed record of a lattice the server has, of a version the
// client accepts, and its signature recomputes to the stored bytes. TEST lines,
// unsigned records, records of unknown lattices and edited records are refused.
#pragma once
#include "server/store.h"

#include <string>
#include <vector>

struct UploadCheck {
    bool binary = false;                 // the file was a binary results file
    bool unreadable = false;             // a binary results file with an invalid header
    std::vector<StoredRecord> accepted;  // in file order
    int rejected = 0;
    std::vector<std::string> reasons;    // one line per rejected record (the first few)
};
enum { UPLOAD_REASONS_KEPT = 20 };

// Checks every record of the file's bytes (text or binary, told apart by the
// binary magic). Serialised internally: the client's caches are not shared
// between threads.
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
