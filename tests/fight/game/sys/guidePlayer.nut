// A view guide projects the other fighter's damage target into its view.
local target = guideGetTarget();
local screen = null;

function work() {
    while (true) {
        if (guideGetDrawType() > 0)
            screen = guideGetScreenPos(target, playerGetDamageTarget(1 - target));
        suspend();
    }
}
