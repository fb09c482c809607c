// The growable Array.
#include "core/array.h"

#include <cstdlib>
#include <cstring>

// Implements a growable array of fixed-size elements that are moved as raw bytes. Adding and
// removing go through resize, which swaps in a new block, so element addresses hold only until the
// next change. Each operation that replaces or frees the block also updates the registered alias.
static void setalias(Array* a)
{
    if (a->alias)
        *a->alias = a->data;
}

static void resize(Array* a, uint32_t capacity)
{
    // The extra byte keeps the request above zero. The capacity must be at least count, because
    // all elements in use are copied over.
    void* block = malloc((size_t)capacity * (size_t)a->elsize + 1);
    if (a->count)
        memcpy(block, a->data, (size_t)a->count * (size_t)a->elsize);
    free(a->data);
    a->data = block;
    a->capacity = capacity;
    setalias(a);
}

void Array_init(Array* a, int elsize)
{
    a->elsize = elsize;
    a->count = 0;
    a->capacity = 1;
    a->mincapacity = 1;
    a->growth = 60;
    a->alias = nullptr;
    a->data = malloc((size_t)elsize + 1);
}

void Array_copy(Array* dst, const Array* src)
{
    *dst = *src;
    // A copy sharing the alias would redirect the source's outside pointer. The block dst held
    // before is not freed here.
    dst->alias = nullptr;
    size_t bytes = (size_t)src->capacity * (size_t)src->elsize;
    dst->data = malloc(bytes + 1);
    if (bytes)
        memcpy(dst->data, src->data, bytes);
}

void** Array_alias(Array* a, void** alias)
{
    void** old = a->alias;
    a->alias = alias;
    setalias(a);
    return old;
}

int Array_add(Array* a, const void* element)
{
    if (a->count == a->capacity) {
        // With growth 60 the divisor is 0.8, so a new block is about 80% full: a full array of 4
        // asks for 5 / 0.8 = 6.25, hence 6. The element must not lie in this array, as resize
        // frees the old block before the copy.
        uint32_t cap = (uint32_t)((double)(a->count + 1) / (0.005 * a->growth + 0.5));
        if (cap <= a->count)
            cap = a->count + 1;
        resize(a, cap);
    }
    memcpy(Array_at(a, a->count), element, (size_t)a->elsize);
    return (int)a->count++;
}

int Array_find(const Array* a, const void* probe)
{
    for (int i = (int)a->count - 1; i >= 0; i--)
        if (memcmp(Array_at(a, (uint32_t)i), probe, (size_t)a->elsize) == 0)
            return i;
    return -1;
}

void Array_sort(Array* a, int (*compare)(const void*, const void*))
{
    if (a->count > 1)
        qsort(a->data, a->count, (size_t)a->elsize, compare);
}

void Array_remove(Array* a, uint32_t index)
{
    if (index >= a->count)
        return;
    if (index != a->count - 1)
        memcpy(Array_at(a, index), Array_at(a, a->count - 1), (size_t)a->elsize);
    a->count--;
    uint32_t n = a->count, c = a->capacity;
    // Shrinks below 60% use, again to about 80%: capacity 10 with 5 left becomes 6. The gap
    // between the two levels avoids resizing on every add and remove.
    if ((double)n / (double)c < 0.01 * a->growth && c > a->mincapacity) {
        uint32_t cap = (uint32_t)((double)n / (0.005 * a->growth + 0.5));
        if (cap < a->mincapacity)
            cap = a->mincapacity;
        if (cap < n)
            cap = n;
        if (cap != c)
            resize(a, cap);
    }
}

void Array_removeitem(Array* a, const void* probe)
{
    int i = Array_find(a, probe);
    if (i >= 0)
        Array_remove(a, (uint32_t)i);
}

void Array_clear(Array* a)
{
    free(a->data);
    a->count = 0;
    a->capacity = a->mincapacity;
    a->data = malloc((size_t)a->capacity * (size_t)a->elsize + 1);
    setalias(a);
}

void Array_free(Array* a)
{
    free(a->data);
    // The capacity is left as it was, so Array_init must run before the array is used again.
    a->data = nullptr;
    a->count = 0;
    if (a->alias)
        *a->alias = nullptr;
}
