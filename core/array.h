// Array: a growable block of fixed-size elements copied in and out bytewise.
// Invariants: count <= capacity; capacity >= mincapacity after any shrink;
// when alias is set, *alias == data outside the operations.
#pragma once
#include <cstddef>
#include <cstdint>

struct Array {
    void* data;          // element block, capacity * elsize bytes
    void** alias;        // outside pointer kept equal to data, or null
    uint32_t count;      // elements in use
    uint32_t capacity;   // elements the block holds
    uint32_t mincapacity;// capacity at creation; never shrinks below, restored by clear
    int32_t elsize;      // bytes per element
    float growth;        // growth setting in percent (always 60)
};

void Array_init(Array* a, int elsize);
void Array_copy(Array* dst, const Array* src);
// Registers *alias as kept equal to the block and stores the block in it; returns the previous alias.
void** Array_alias(Array* a, void** alias);
// Copies one element to the end (growing first when full); returns its index.
int Array_add(Array* a, const void* element);
// Highest index whose bytes equal the probe, or -1.
int Array_find(const Array* a, const void* probe);
void Array_sort(Array* a, int (*compare)(const void*, const void*));
// Unordered removal: the last element moves into the slot; an index >= count is ignored.
void Array_remove(Array* a, uint32_t index);
void Array_removeitem(Array* a, const void* probe);
void Array_clear(Array* a);
void Array_free(Array* a);
// Address of element i.
inline void* Array_at(const Array* a, uint32_t i)
{
    return (char*)a->data + (size_t)i * (size_t)a->elsize;
}
