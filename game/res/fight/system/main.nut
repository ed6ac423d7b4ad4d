// fight/system/main: the fight's system script (the rules). It shows the
// system natives: the player parameter table every fighter gets, the
// system parameters the guides read (the timer), a scoretip kind for
// cancelled bullets, banners drawn with sprites, the round's end when a
// life reaches 0 or the time runs out, and the way back to the title
// (globalPrepareNextSimpleEngine, then systemRequestExit). The replay of
// the fight is written by the engine when this script ends it.
sysRun("../../start/fights");   // the global parameter numbers

// Player parameters (index: value, minimum, maximum, flag).
const kLife = 0;
const kGuarding = 1;
const kPower = 2;
const kPosX = 3;   // the camera script writes each fighter's position here
const kMaxLife = 1000;
playerSetParameterCount(6);
playerSetParameterDefine(kLife, kMaxLife, 0, kMaxLife, 0);
playerSetParameterDefine(kGuarding, 0, 0, 1, 0);
playerSetParameterDefine(kPower, 0, 0, 9, 0);
for (local i = kPosX; i < kPosX + 3; i++)
    playerSetParameterDefine(i, 0, 0, 0, 0);   // unranged

// System parameters: 0 frames left in the round, 1 the result (0 running,
// 1 a knock-out, 2 time up).
const kTimer = 0;
const kResult = 1;
systemSetParameterCount(2);
systemSetParameterDefine(kTimer, 0, 0, 0);
systemSetParameterDefine(kResult, 0, 0, 0);

// Scoretips: three of kind 0 burst out of every cancelled ball and fly to
// the player who cancelled it, each giving one power point.
systemSetScoretipDefineCount(1);
systemDefineScoretip(0, {
    geometryName = "tip", count = 12,
    notifyPlayers = [kPower, 1],
    step0 = {span = 18, speed = 0.06, yMin = 0.4, yMax = 1.0},
    step1 = {span = 12},
    step2 = {speed = 0.18},
});

screen <- spriteCreateRenderer(640, 480, 2);
font <- spriteCreateFont(48);
banner <- null;
function showBanner(text, r, g, b) {
    if (banner != null)
        spriteDestroyRect(banner);
    local image = spriteCreateDynamicImage(512, 64);
    local size = spriteDrawImageText(image, font, text);
    banner = spriteCreateRect(screen, image, {drawX = 320, drawY = 200, pivotX = size.width / 2,
                                              mapWidth = size.width, mapHeight = size.height});
    spriteSetRectColor(banner, r, g, b);
}
function hideBanner() {
    if (banner != null)
        spriteSetRectEnable(banner, false);
}

// A running hash of what decides the fight, one entry per frame, kept in a
// global string parameter (written to the parameter file at exit) when the
// title asked for it: a replay must give the same list as its recording.
hashes <- "";
// Eight hexadecimal digits (the game's Squirrel has no string library).
function hex(value) {
    local digits = "0123456789abcdef";
    local out = "";
    for (local shift = 28; shift >= 0; shift -= 4)
        out += digits.slice((value >> shift) & 15, ((value >> shift) & 15) + 1);
    return out;
}
function frameHash() {
    local h = systemGetParameterValue(kTimer);
    for (local p = 0; p < 2; p++)
        for (local i = 0; i < kPosX + 3; i++)
            h = (h * 31 + playerGetParameterValue(p, i)) & 0x7FFFFFFF;
    return h;
}

function init() {
    local frames = globalGetIntegerParameterValue(kParamRoundFrames);
    systemSetParameterValue(kTimer, frames > 0 ? frames : 60 * 60);
    systemSetParameterValue(kResult, 0);
}

function work() {
    local logging = globalGetIntegerParameterValue(kParamHashLog) != 0;
    local frame = 0;
    systemPlaySe(0);
    showBanner("FIGHT!", 1.0, 0.9, 0.3);
    while (systemGetParameterValue(kResult) == 0) {
        if (frame == 60)
            hideBanner();
        frame++;
        if (logging)
            hashes += hex(frameHash()) + "\n";
        local timer = systemGetParameterValue(kTimer) - 1;
        systemSetParameterValue(kTimer, timer);
        if (playerGetParameterValue(0, kLife) <= 0 || playerGetParameterValue(1, kLife) <= 0)
            systemSetParameterValue(kResult, 1);
        else if (timer <= 0)
            systemSetParameterValue(kResult, 2);
        suspend();
    }
    systemPlaySe(1);
    if (systemGetParameterValue(kResult) == 1)
        showBanner("K.O.", 1.0, 0.3, 0.2);
    else
        showBanner("TIME UP", 0.4, 0.8, 1.0);
    for (local i = 0; i < 150; i++) {
        if (logging)
            hashes += hex(frameHash()) + "\n";
        suspend();
    }
    bgmFadeout(30);
    local mode = globalGetIntegerParameterValue(kParamMode);
    if (logging) {
        globalSetStringParameterCount(2);
        globalSetStringParameterValue(mode == kModeReplay ? 1 : 0, hashes);
    }
    if (mode != kModeReplay)
        globalSetIntegerParameterValue(kParamReplaySaved, 1);
    globalPrepareNextSimpleEngine({dir = "start"});
    systemRequestExit();
}
