/*
 * Name accessors of the named-object base and of the block type tag, plus the tag's counted
 * construction.
 */
#include "core/res/fResBlockTypeInfo.h"

void fNamedObject::GetName(fString& out) const { out = fString(); }

fResBlockTypeInfo::fResBlockTypeInfo(const fString& name) : m_name(name) {
    m_countLock.Enter();
    m_refCount = 1;
    m_countLock.Leave();
}

void fResBlockTypeInfo::GetName(fString& out) const { out = m_name; }
