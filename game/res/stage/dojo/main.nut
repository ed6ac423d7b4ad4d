// stage/dojo/main: the stage script. It shows the stage natives: where the
// fighters start and which way they face, the boxes that keep fighters and
// bullets inside the walls (the floor is the movement box's bottom), the
// light, a linear fog (its colour is the sky's: the model's sky box lies
// beyond the fog's end), the fighters' blob shadows and the stage music (an
// MPEG Layer III file: the music player names every file ".ogg" and its
// decoder goes by the content).
stageSetPlayerStartPos(0, 0.0, 0.0, -2.5);
stageSetPlayerStartRot(0, 0.0);
stageSetPlayerStartPos(1, 0.0, 0.0, 2.5);
stageSetPlayerStartRot(1, 180.0);
stageSetCollMove(Vec3(-7.4, 0.0, -7.4), Vec3(7.4, 6.0, 7.4));
stageSetCollBullet(Vec3(-7.9, -0.5, -7.9), Vec3(7.9, 6.0, 7.9));
stageSetLightPos(0.4, 1.0, -0.6);
stageSetLightColor(0.75, 0.72, 0.65);
stageSetLightAmbient(0.35, 0.35, 0.42);
stageSetFogLinear(12.0, 40.0);
stageSetFogColor(0.3, 0.36, 0.48);
stageSetShadow({texName = "shadow", colAlpha = 0.6, offset = 0.01, scaleBase = 0.9, scaleRate = 0.25, scaleCut = 0.4});

function init() {
    bgmPlay("", "bgm", true);
}
