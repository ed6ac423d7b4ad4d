// chara/rin/main: the second fighter: quicker on its feet, with a faster
// ball and lighter blows than chara/kaz; the rest is the shared script.
style <- {
    walkSpeed = 0.055,
    punchDamage = 60,
    kickDamage = 95,
    shotDamage = 50,
    shotSpeed = "0.12",
};
sysRun("../common/fighter");
