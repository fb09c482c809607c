// Type matching and the start-up size check of the component-type table.
#include "tracking/componenttype.h"

#include "core/messages.h"
#include "core/strings.h"
#include "tracking/textmatch.h"

const ComponentType* ComponentType_matchsubstring(const char* type)
{
    if (!type)
        return nullptr;
    // Several row names may occur in one type name; going backwards, the row latest in the table
    // wins.
    for (int i = COMPONENT_TYPE_COUNT - 1; i >= 0; i--)
        if (containsi(type, componenttypes[i]->name))
            return componenttypes[i];
    return nullptr;
}

const ComponentType* ComponentType_match(const char* type)
{
    if (!type)
        return nullptr;
    // The whole table is tried for an exact name first, so a later row whose name is merely
    // contained in the type cannot take a cell that names an earlier row exactly.
    for (int i = COMPONENT_TYPE_COUNT - 1; i >= 0; i--)
        if (strsamei(type, componenttypes[i]->name))
            return componenttypes[i];
    return ComponentType_matchsubstring(type);
}

int ComponentType_rtdsize(const Cell* cell)
{
    const ComponentType* t = ComponentType_match(cell->type.c_str());
    // RTD_NONE is -1 and must not leave here as a length, so it becomes 0, as does an unmatched
    // type.
    return t && t->rtdsize != RTD_NONE ? t->rtdsize : 0;
}

void ComponentType_bind(Cell* cell)
{
    const ComponentType* t = ComponentType_match(cell->type.c_str());
    // Both fields are written even without a match, so binding again after a type change leaves no
    // old operations behind.
    cell->rt.ctype = t;
    cell->rt.release = t ? t->freertd : nullptr;
}

void ComponentType_checksize(const ComponentType* t)
{
    if (t->rtdsize != RTD_NONE && t->rtdsize > RTD_SIZE)
        fatalf("Cell type '%s' has run-time data size %d bytes > RTD_SIZE=%d", t->name, t->rtdsize, (int)RTD_SIZE);
}

void ComponentType_checksizes()
{
    for (const ComponentType* t : componenttypes)
        ComponentType_checksize(t);
    Cell_hooks.rtdlength = ComponentType_rtdsize;
    Cell_hooks.bind = ComponentType_bind;
}
