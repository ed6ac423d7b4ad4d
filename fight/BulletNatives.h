// The bullet natives of the player script: bulletDefineType and
// bulletDefineMotion build types and motions, bulletCanAdd and bulletAdd
// fire them. The calling context's owner is the player that calls and its
// host the engine. Types and motions cross to scripts as integers holding
// the record's address; every one a script hands back is looked up in the
// bullet manager's lists, and a value that is not a live handle is a script
// error. Main thread only.
#pragma once

class ScriptContext;

// Binds the four natives into the context's root table.
void defineBulletNatives(ScriptContext& context);
