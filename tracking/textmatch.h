// Case-insensitive substring test used by the species and component-type lookups.
#pragma once

// True when name occurs anywhere in text, ASCII case ignored; an empty name matches.
bool containsi(const char* text, const char* name);
