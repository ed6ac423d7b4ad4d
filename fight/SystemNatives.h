// The common natives of every script of the fighting engine and the natives
// of its system script. Natives find their engine through the host of their
// script context (always an Engine) and are bound into each context's own
// root table, so one name may carry other signatures in other script kinds.
// Main thread only.
#pragma once

#include <cstdint>

#include "app/ScriptObject.h"

class BgmPlayer;
class Engine;
class ScriptContext;
class SpriteManager;

namespace zolt {
class DsndStream;
}

namespace kw {
class Engine;
class Player;
struct Parameter;
}  // namespace kw

// Whether a script may write the fight's state through the common natives.
// A read-only script (the computer opponent's brain, which a replay does not
// run) gets the writers as script errors; the draws from the fight's random
// generator are the caller's to replace.
enum class CommonAccess { kReadWrite, kReadOnly };

// Into every fighting-engine script, before its own natives: commonReload,
// commonGetRandomValue, commonGetRandomRange, systemPlaySe and the system
// parameter reader and writer.
void defineCommonNatives(ScriptContext& context, CommonAccess access = CommonAccess::kReadWrite);
// The system script's natives: the sprite natives, the common natives, the
// global natives, then the system's own. The sprite-creating natives make
// their objects in `sprites` (the engine's manager) with image names taken
// in `folder` (an interned folder that outlives the context); without a
// manager they are left out.
void defineSystemNatives(ScriptContext& context, SpriteManager* sprites = nullptr, const wchar_t* folder = nullptr);

// The body of bgmStop: stops the music only; the one-shot sounds play on.
void bgmStopMusic(BgmPlayer* player);
// The body of bgmFadeout: the music fades over max(frames, 1) or 0 when
// frames is 0; nothing without music.
void bgmFadeMusic(BgmPlayer* player, int32_t frames);

// The host of the calling script's context (null for a context without
// one). Every fighting-engine script is hosted by its kw::Engine, a scene
// script by its simple::Engine.
Engine* scriptHost(HSQUIRRELVM vm);
// The fighting engine whose script calls: the host of the context.
kw::Engine* engineOf(HSQUIRRELVM vm);
// A new Vec3 of the calling context holding a game-unit vector in world
// units; the result is left as it is without a context.
void returnWorldVec3(ScriptObject& result, HSQUIRRELVM vm, const int32_t v[3]);

// A script error of an index outside [0, count): "[] Script Error: <what>
// index out of range(<index>)"; false (after the report) for such an index.
bool scriptCheckIndex(int32_t index, uint32_t count, const wchar_t* what);
// A count or size that a script asks for and that is allocated from: outside
// [0, limit] it is the script error "[] Script Error: <what> out of
// range(<n>)"; false after the report. The limits are far above what any
// game uses; they keep an absurd request from exhausting memory.
bool scriptCheckCount(int32_t n, uint32_t limit, const wchar_t* what);

// Players of a fight exist up to the first missing one (none before the
// fight has set them up).
uint32_t scriptPlayerCount(const kw::Engine* engine);
// Player `index` of the engine; any index but an existing player's is the
// script error "player index out of range" (null after the report).
kw::Player* scriptPlayer(kw::Engine* engine, int32_t index);
// Parameter `parameter` of that player; a bad player or an index outside
// the player's table is a script error (null after the report).
kw::Parameter* scriptPlayerParameter(kw::Engine* engine, int32_t player, int32_t parameter);

// Natives that several kinds of script bind under one name with one
// signature; each finds its engine through its context's host.
namespace fightnatives {
// The value of a player's parameter.
int32_t playerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t parameter);
// Stores the value, clamped into [min, max] when the parameter is ranged.
void playerSetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t parameter, int32_t value);
// The pressed-this-frame flag of one of the player's controller's 16
// buttons (false without a controller).
bool ctrlGetEvent(HSQUIRRELVM vm, int32_t player, int32_t button);
// bgmFadeout over the system's music player.
void bgmFadeout(HSQUIRRELVM vm, int32_t frames);
// A player's folder as interned (lower case, ending with '/').
const wchar_t* playerGetName(HSQUIRRELVM vm, int32_t player);
// A player's position, a new Vec3 in world units.
void playerGetPos(ScriptObject& result, HSQUIRRELVM vm, int32_t player);
// A player's facing in degrees.
float playerGetRot(HSQUIRRELVM vm, int32_t player);
// {radius, top, bottom}: a player's movement cylinder in world units.
void playerGetCollMove(ScriptObject& result, HSQUIRRELVM vm, int32_t player);
// Where hits and scoretips aim: a player's collision centre, a new Vec3 in
// world units.
void playerGetDamageTarget(ScriptObject& result, HSQUIRRELVM vm, int32_t player);
}  // namespace fightnatives

// The music fade is a thread command that cannot be watched from outside, so
// tests replace it. Null restores DsndStream::FadeOut.
namespace fightseam {
using MusicFade = void (*)(zolt::DsndStream* stream, uint32_t length);
MusicFade SetMusicFade(MusicFade fade);
}  // namespace fightseam
