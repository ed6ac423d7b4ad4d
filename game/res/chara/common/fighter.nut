// chara/common/fighter: the fighters' shared script, run by each fighter's
// "main" (sysRun("../common/fighter")) after it has set its own table
// `style`. It shows a player script: loading the model and its animations,
// defining attacks (notify lists on the other player's parameters), a guard
// made with a parameter condition, a bullet type with a homing motion that
// spawns a child bullet, a move that stops time, reading the controller and
// moving in the player's own axes while facing the other player.
//
// Buttons (the columns of sys/config): 0 up (forward), 1 down (back), 2 left,
// 3 right (side steps), 4 punch, 5 kick, 6 guard (guard + up jumps), 7 shot,
// 8 special (time stop; needs 3 power), 9 start.
// Player parameters (defined by the system script fight/system/main):
// 0 life, 1 guarding (1 while guarding), 2 power (hits landed), 3..5 the
// position that the camera script writes for the frame hashes.
const kUp = 0;
const kDown = 1;
const kLeft = 2;
const kRight = 3;
const kPunch = 4;
const kKick = 5;
const kGuard = 6;
const kShot = 7;
const kSpecial = 8;

const kLife = 0;
const kGuarding = 1;
const kPower = 2;

me <- playerGetId();
other <- 1 - me;

geometry <- playerLoadGeometry("main");
anims <- {};
foreach (name in ["default", "walk", "jump", "guard", "punch", "kick", "shot", "special", "hit", "down", "win"])
    anims[name] <- playerGetAnimation(geometry, name);

// Attacks: while one is current the engine tests the model's type-4 spheres
// (switched on by the animations' collision events) against the other
// player's type-3 spheres; a hit applies the notify list once.
punchAttack <- playerDefineAttack({notifyPlayers = [kLife, -style.punchDamage]});
kickAttack <- playerDefineAttack({notifyPlayers = [kLife, -style.kickDamage]});

// Guarding: life ignores every delta while "guarding" is at least 1.
playerSetParameterCondition(kLife, [kGuarding], 1);

// The projectile: a ball that homes on the other player and, half a second
// out, spawns a smaller child that flies straight on. Balls of the two
// players cancel each other (same victim and erosion level); a cancelled
// ball leaves three scoretips of kind 0 (defined by the system script).
ballType <- bulletDefineType({
    geometryName = "ball", count = 6,
    notifyPlayers = [kLife, -style.shotDamage],
    eraseScoretips = [0, 3],
    victimLevel = 1, victimCost = 1, erosionLevel = 2, erosionCost = 1,
});
childMotion <- bulletDefineMotion({type = ballType, timeout = 45, events = [{frame = 0, move = "0.16"}]});
ballMotion <- bulletDefineMotion({
    type = ballType, timeout = 150,
    events = [
        {frame = 0, move = style.shotSpeed + " " + style.shotSpeed + " 0", lockon = "4 continue xz"},
        {frame = 30, genSet = "1 1", binds = [childMotion, Vec3(0, 0, 0.3), null, 0, null]},
    ],
});

function init() {
    playerSetCurrentAnimation(anims["default"]);
}

// Turns to face the other player (the point its attacks aim at).
function faceOther() {
    local here = playerGetPos();
    local there = otherGetDamageTarget(other);
    local dx = there.x - here.x;
    local dz = there.z - here.z;
    if (dx * dx + dz * dz > 0.0001)
        playerSetRot(mathAtan2(dx, dz));
}

function show(name) {
    if (playerGetCurrentAnimation() != anims[name])
        playerSetCurrentAnimation(anims[name]);
}

// Plays an animation to its last frame with the given attack current.
function perform(name, attack) {
    playerMoveStop();
    playerSetCurrentAnimation(anims[name]);
    if (attack != 0)
        playerSetAttackDefine(attack);
    local frames = playerGetAnimationLastFrame(anims[name]);
    for (local i = 0; i < frames; i++) {
        if (playerIsDamageExist())
            break;
        if (attack != 0 && playerGetAttackDefine() == 0 && i > 0) {
            // The attack hit (a hit clears the current define).
            playerSetParameterValue(kPower, playerGetParameterValue(kPower) + 1);
            attack = 0;
        }
        suspend();
    }
    playerClearAttackDefine();
}

function jump() {
    show("jump");
    playerMoveUpAccel(0.14, -0.3, -0.009);
    local rising = true;
    for (local i = 0; i < 120; i++) {
        suspend();
        local y = playerGetPos().y;
        if (y > 0.05)
            rising = false;
        if (!rising && y <= 0.001)
            break;
    }
    playerMoveUpStop();
}

function fire() {
    playerMoveStop();
    playerSetCurrentAnimation(anims["shot"]);
    for (local i = 0; i < 30; i++) {
        if (i == 10 && bulletCanAdd(ballMotion))
            bulletAdd(ballMotion, {pos = Vec3(0, 1.2, 0.5), target = other, targetOffset = Vec3(0, 0, 0)});
        suspend();
    }
}

// The special move stops everything but this player for a second.
function special() {
    playerMoveStop();
    playerSetParameterValue(kPower, playerGetParameterValue(kPower) - 3);
    playerSetCurrentAnimation(anims["special"]);
    systemRequestQuiescenceMode(60);
    for (local i = 0; i < 40; i++)
        suspend();
}

function hurt() {
    playerSetParameterValue(kGuarding, 0);
    playerMoveStop();
    playerSetCurrentAnimation(anims["hit"]);
    playerMoveForwardAccel(-0.08, 0, 0.008);
    for (local i = 0; i < 20; i++)
        suspend();
    playerMoveStop();
}

function work() {
    while (true) {
        if (playerGetParameterValue(kLife) <= 0) {
            playerMoveStop();
            show("down");
        } else if (otherGetParameterValue(other, kLife) <= 0) {
            playerMoveStop();
            show("win");
        } else if (playerIsDamageExist() && playerGetParameterValue(kGuarding) == 0) {
            hurt();
            continue;
        } else {
            faceOther();
            if (ctrlGetStatus(kGuard)) {
                playerMoveStop();
                if (ctrlGetEvent(kUp)) {
                    playerSetParameterValue(kGuarding, 0);
                    jump();
                    continue;
                }
                playerSetParameterValue(kGuarding, 1);
                show("guard");
            } else {
                playerSetParameterValue(kGuarding, 0);
                if (ctrlGetEvent(kPunch)) {
                    perform("punch", punchAttack);
                    continue;
                }
                if (ctrlGetEvent(kKick)) {
                    perform("kick", kickAttack);
                    continue;
                }
                if (ctrlGetEvent(kShot)) {
                    fire();
                    continue;
                }
                if (ctrlGetEvent(kSpecial) && playerGetParameterValue(kPower) >= 3) {
                    special();
                    continue;
                }
                local forward = (ctrlGetStatus(kUp) ? 1 : 0) - (ctrlGetStatus(kDown) ? 1 : 0);
                local side = (ctrlGetStatus(kRight) ? 1 : 0) - (ctrlGetStatus(kLeft) ? 1 : 0);
                playerMoveForward(forward * style.walkSpeed);
                playerMoveSide(side * style.walkSpeed * 0.8);
                show(forward != 0 || side != 0 ? "walk" : "default");
            }
        }
        suspend();
    }
}
