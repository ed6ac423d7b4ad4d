// chara/kaz/main: the first fighter. It shows how a fighter's folder holds
// its model ("main", "ball"), its sound groups (fight/se) and a small
// script of its own that sets its style and runs the shared fighter script.
style <- {
    walkSpeed = 0.045,
    punchDamage = 70,
    kickDamage = 110,
    shotDamage = 60,
    shotSpeed = "0.09",
};
sysRun("../common/fighter");
