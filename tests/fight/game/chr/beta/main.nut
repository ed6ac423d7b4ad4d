// Fighter "beta": as alpha, but its split shots burst in a fixed pattern and it
// walks slower. Buttons (set by its brain):
// 0 forward, 1 back, 2 fire, 3 time stop, 4 punch, 5 side step (analog).
local me = playerGetId();
local other = 1 - me;
local bench = systemGetParameterValue(2) != 0;

local body = playerLoadGeometry("body");
local stand = playerGetAnimation(body, "default");
local walk = playerGetAnimation(body, "walk");
local punch = playerGetAnimation(body, "punch");
playerSetCurrentAnimation(stand);

local fist = playerDefineAttack({notifyPlayers = [0, -40, 2, 1]});
local shotType = bulletDefineType({
    geometryName = "shot", count = 32,
    victimLevel = 1, victimCost = 1, erosionLevel = 2, erosionCost = 1,
    notifyPlayers = [0, -6, 2, 1], eraseScoretips = [0, 2]
});
local homing = bulletDefineMotion({type = shotType, timeout = 70, events = [
    {frame = 0, move = "0.04 0.14 0.005"},
    {frame = 8, lockon = "4 45 0.5 continue xz"}
]});
local splitter = bulletDefineMotion({type = shotType, timeout = 60, events = [
    {frame = 0, move = "0.09", rot = "0 1 0 -20 0 1 0 40"},
    {frame = 24, genPat = "4 1 r1", binds = [homing, null, null, 0, null]}
]});
local busy = 0;
local frame = 0;

function face() {
    local me3 = playerGetPos();
    local them = otherGetDamageTarget(other);
    playerSetRot(mathAtan2(them.x - me3.x, them.z - me3.z));
    playerSetRotTrack(playerGetRot());
}

function fire(motion) {
    if (!bulletCanAdd(motion))
        return;
    local spread = commonGetRandomRange(-25, 25);
    if (bulletAdd(motion, {pos = Vec3(0, 1.2, 0.6), rotAxis = Vec3(0, 1, 0), rotAngle = spread, target = other,
                           targetOffset = Vec3(0, 1, 0)}))
        playerSetParameterValue(3, playerGetParameterValue(3) + 1);
}

function work() {
    while (true) {
        frame++;
        face();
        if (busy > 0) {
            busy--;
            if (busy == 0) {
                playerClearAttackDefine();
                playerSetCurrentAnimation(stand);
            }
        } else if (ctrlGetEvent(4)) {
            playerMoveStop();
            playerSetCurrentAnimation(punch);
            playerSetAttackDefine(fist);
            busy = 12;
        } else {
            local forward = ctrlGetStatus(0) ? 0.05 : (ctrlGetStatus(1) ? -0.04 : 0.0);
            local side = ctrlGetStatus(5) ? 0.05 * (commonGetRandomValue() - 0.3) : 0.0;
            playerMoveForward(forward);
            playerMoveSide(side);
            if (forward != 0.0 && playerGetCurrentAnimation() != walk)
                playerSetCurrentAnimation(walk);
        }
        if (bench) {
            while (bulletCanAdd(homing))
                fire((frame & 1) ? homing : splitter);
        } else if (ctrlGetEvent(2)) {
            fire(splitter);
        } else if (ctrlGetStatus(2) && (frame % 6) == 0) {
            fire(homing);
        }
        if (ctrlGetEvent(3))
            systemRequestQuiescenceMode(40);
        if (playerIsDamageExist())
            playerShowEffect(0, {pos = Vec3(0, 1, 0), life = 30, rot = "0 1 0 45"});
        else if ((frame % 50) == 0)
            playerShowEffect(0, {pos = Vec3(0, 2, 0), life = 90, scale = Vec3(0.5, 0.5, 0.5)});
        suspend();
    }
}
