// Construction groups of the program's static objects.
//
// Before the program entry the memory system starts (from the executable's
// pre-initialisers), then the static objects are constructed group by group:
// every object of group n before any object of group n + 1, and inside one
// group in link order. The runtime registers each object's destructor right
// after constructing it, so at exit the groups are torn down in reverse:
// group 9's objects first, group 1's last, and the memory system after all
// of them. Objects without a group come after group 9 (and go before it).
//
//     static fThing g_thing FE_STATIC_GROUP(3) (arguments);
//
// Objects whose construction is constant (no code runs) need no group.
#pragma once

#define FE_STATIC_GROUP_PRIORITY(n) (1000 + 10 * (n))
#define FE_STATIC_GROUP(n) __attribute__((init_priority(FE_STATIC_GROUP_PRIORITY(n))))
