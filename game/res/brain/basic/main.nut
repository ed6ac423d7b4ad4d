// brain/basic/main: the computer opponent. It shows a brain script: every
// frame it looks at both fighters, the stage and the other player's balls
// through the brain natives and sets the buttons of its player with
// ctrlSetValue (a value of 0.5 or more holds a button; a button must be let
// go for a frame before it presses again). Its level (brainLevel of the
// prepare table) makes it quicker and more careful. Its random choices come
// from the brain's own generator, seeded from the fight's seed: they never
// shift the fight's own draws, and a replay, which runs no brain, repeats
// the fight from the buttons the brain pressed.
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
const kPower = 2;

me <- brainGetPlayerId();
other <- 1 - me;
level <- brainGetLevel();

// The current plan: a button to hold (or -1) for some frames, then a rest.
plan <- {button = -1, frames = 0, rest = 0};

function distance() {
    local a = playerGetPos(me);
    local b = playerGetPos(other);
    local dx = b.x - a.x;
    local dz = b.z - a.z;
    return mathSqrt(dx * dx + dz * dz);
}

function choose() {
    local d = distance();
    local roll = commonGetRandomRange(0, 99);
    local balls = bulletGetReport(me);
    // A ball close by: guard (more often at higher levels).
    if (balls.count > 0 && balls.data[3] < 2.0 && roll < 30 + level * 20)
        return {button = kGuard, frames = 30, rest = 4};
    if (playerGetParameterValue(me, kPower) >= 3 && roll < 10)
        return {button = kSpecial, frames = 1, rest = 50};
    if (d > 3.0) {
        if (roll < 20 + level * 5)
            return {button = kShot, frames = 1, rest = 40 - level * 5};
        if (roll < 85)
            return {button = kUp, frames = 20 + roll % 20, rest = 0};
        return {button = roll % 2 == 0 ? kLeft : kRight, frames = 15, rest = 0};
    }
    if (d > 1.3)
        return {button = kUp, frames = 8, rest = 0};
    if (roll < 35)
        return {button = kPunch, frames = 1, rest = 30 - level * 4};
    if (roll < 60)
        return {button = kKick, frames = 1, rest = 36 - level * 4};
    if (roll < 75 + level * 5)
        return {button = kGuard, frames = 20, rest = 6};
    return {button = kDown, frames = 15, rest = 0};
}

function work() {
    while (true) {
        if (playerGetParameterValue(me, kLife) > 0 && playerGetParameterValue(other, kLife) > 0) {
            if (plan.frames > 0) {
                ctrlSetValue(plan.button, 1.0);
                plan.frames--;
            } else if (plan.rest > 0) {
                plan.rest--;
            } else {
                plan = choose();
            }
        }
        suspend();
    }
}
