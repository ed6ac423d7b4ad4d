// A square arena of 16 world units; bullets may fly a little beyond it.
stageSetPlayerStartPos(0, 0.0, 0.0, 4.0);
stageSetPlayerStartPos(1, 0.5, 0.0, -4.0);
stageSetPlayerStartRot(0, 180.0);
stageSetPlayerStartRot(1, 0.0);
stageSetCollMove(Vec3(-8, 0, -8), Vec3(8, 10, 8));
stageSetCollBullet(Vec3(-12, -1, -12), Vec3(12, 12, 12));
stageSetLightPos(0.3, 1.0, 0.6);
stageSetLightColor(0.7, 0.7, 0.7);
stageSetLightAmbient(0.3, 0.3, 0.3);

function work() {
    while (true)
        suspend();
}
