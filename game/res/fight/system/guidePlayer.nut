// fight/system/guidePlayer: the guide of one drawn view, drawn inside that
// view. It shows guideGetScreenPos: a small marker above the head of the
// view's own player, projected with that player's camera.
screen <- spriteCreateRenderer(640, 480, 1);
marker <- spriteCreateSystemImage("marker");
target <- guideGetTarget();
rect <- spriteCreateRect(screen, marker, {pivotX = 8, pivotY = 16});

function work() {
    while (true) {
        local head = playerGetDamageTarget(target);
        local at = guideGetScreenPos(target, Vec3(head.x, head.y + 1.0, head.z));
        spriteSetRectDrawPos(rect, at.x.tointeger(), at.y.tointeger());
        suspend();
    }
}
