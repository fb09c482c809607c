// The configuration store: the key/value pairs of "config.txt" in file order.
// Each line of the file is a key (a question with its hints), ": " and the answer.
// Keys are compared without regard to ASCII case. Lookups by prefix search from the
// last pair to the first; defaults, renames and deletes match the whole key.
#pragma once
#include <string>
#include <vector>

struct ConfigPair {
    std::string key;   // question text, white space trimmed
    std::string value; // answer text, white space trimmed
};

struct Config {
    std::vector<ConfigPair> pairs; // in file order
};

// Reads a configuration file: lines end at LF, CR (CR LF is one end) or NUL; a line
// without ':' is dropped; key and value are trimmed. A missing or unreadable file gives
// an empty store; *unreadable (if given) is set when the file exists but could not be read.
Config Config_read(const char* path, bool* unreadable = nullptr);
// Value of the last pair whose key begins with the prefix, or null. Valid until the store changes.
const char* Config_get(const Config* c, const char* prefix);
// Replaces the value of the pair Config_get finds, or appends {prefix, value}.
void Config_set(Config* c, const char* prefix, const char* value);
void Config_setint(Config* c, const char* prefix, int value);
// Appends {key, value} unless a pair with exactly that key exists.
void Config_default(Config* c, const char* key, const char* value);
// The first pair whose key is oldkey gets newkey; its value stays.
void Config_rename(Config* c, const char* oldkey, const char* newkey);
// Removes the first pair whose key is key; the last pair moves into its place.
void Config_delete(Config* c, const char* key);
bool Config_has(const Config* c, const char* key);
// Writes "key: value\n" per pair, replacing the file atomically. False when it cannot be written.
bool Config_write(const Config* c, const char* path);
void Config_free(Config* c);
