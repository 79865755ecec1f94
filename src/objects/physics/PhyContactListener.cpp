/*
 * Box2D callbacks for the shared world. PreSolve passes each touching contact point to the
 * wrappers on both sides, then disables the contact if either fixture is a sensor. The destruction
 * listener deletes side records and detaches joint wrappers for whatever Box2D destroys along with
 * a body.
 */
#include "objects/physics/PhyContactListener.h"

#include <box2d/b2_body.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/PhyJoint.h"

void PhyContactListener::PreSolve(b2Contact* contact, const b2Manifold* oldManifold) {
    (void)oldManifold;
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    const PhyFixtureData* da = PhyFixtureData::Of(fa);
    const PhyFixtureData* db = PhyFixtureData::Of(fb);
    PhyBody* ba = da ? da->body : nullptr;
    PhyBody* bb = db ? db->body : nullptr;
    // Fixtures without a side record have no wrapper, so only contacts involving at least one
    // script body are recorded.
    if (ba || bb) {
        const int32 points = contact->GetManifold()->pointCount;
        if (points > 0) {
            b2WorldManifold wm;
            contact->GetWorldManifold(&wm);
            for (int32 i = 0; i < points; ++i) {
                const b2Vec2 p = wm.points[i];
                // The velocity is B's point minus A's point at the same world point. Both wrappers
                // get identical arguments, and RecordContact flips them for the body that owns
                // fixture A.
                const b2Vec2 v = fb->GetBody()->GetLinearVelocityFromWorldPoint(p) -
                                 fa->GetBody()->GetLinearVelocityFromWorldPoint(p);
                if (ba) ba->RecordContact(fa, fb, wm.normal, v);
                if (bb) bb->RecordContact(fa, fb, wm.normal, v);
            }
        }
    }
    // This runs after the recording above, so a sensor contact is still recorded before it is
    // switched off for the step.
    if ((da && da->sensor) || (db && db->sensor)) contact->SetEnabled(false);
}

void PhyDestructionListener::SayGoodbye(b2Joint* joint) {
    // Box2D destroys a body's joints with the body: their wrappers stay
    // (script handles hold them) without a library joint.
    if (PhyJoint* wrapper = PhyJoint::Of(joint)) wrapper->Detach();
    // The user data is cleared so nothing later reaches the wrapper through this joint.
    joint->GetUserData().pointer = 0;
}

void PhyDestructionListener::SayGoodbye(b2Fixture* fixture) {
    delete PhyFixtureData::Of(fixture);
    fixture->GetUserData().pointer = 0;
}
