/* A module with one class, {11111111-2222-3333-4444-555555555555}: the smallest plug-in that
   the class file and dlopen path can load. Written in C so that it shares no C++ with the test. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct { uint32_t d1; uint16_t d2, d3; uint8_t d4[8]; } Guid;
typedef int32_t HRESULT;

static const Guid kClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

/* An object whose table is QueryInterface, AddRef, Release (the first three slots of every
   interface), and, for the class factory, CreateInstance and LockServer. */
typedef struct Object Object;
typedef struct {
    HRESULT (*QueryInterface)(Object *, const Guid *, void **);
    uint32_t (*AddRef)(Object *);
    uint32_t (*Release)(Object *);
    HRESULT (*CreateInstance)(Object *, void *, const Guid *, void **);
    HRESULT (*LockServer)(Object *, int32_t);
} Table;
struct Object { const Table *table; uint32_t refs; };

static HRESULT Query(Object *self, const Guid *iid, void **out) { (void)iid; ++self->refs; *out = self; return 0; }
static uint32_t Add(Object *self) { return ++self->refs; }
static uint32_t Drop(Object *self)
{
    uint32_t left = --self->refs;
    if (left == 0)
        free(self);
    return left;
}
static HRESULT Lock(Object *self, int32_t lock) { (void)self; (void)lock; return 0; }
static const Table kThingTable = {Query, Add, Drop, 0, 0};
static HRESULT Create(Object *self, void *outer, const Guid *iid, void **out)
{
    (void)self; (void)iid;
    if (outer)
        return (HRESULT)0x80040110u;
    Object *thing = malloc(sizeof *thing);
    if (!thing)
        return (HRESULT)0x8007000Eu;
    thing->table = &kThingTable;
    thing->refs = 1;
    *out = thing;
    return 0;
}
static const Table kFactoryTable = {Query, Add, Drop, Create, Lock};

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const Guid *clsid, const Guid *iid, void **out)
{
    (void)iid;
    *out = 0;
    if (memcmp(clsid, &kClass, sizeof kClass) != 0)
        return (HRESULT)0x80040111u;
    Object *factory = malloc(sizeof *factory);
    if (!factory)
        return (HRESULT)0x8007000Eu;
    factory->table = &kFactoryTable;
    factory->refs = 1;
    *out = factory;
    return 0;
}
