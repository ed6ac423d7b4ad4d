// sys/config: what the setup window shows before the game starts. It shows
// the title, the report header and one key layout for the keyboard and the
// pads: the buttons below are the columns of the input matrix that the
// input-mapping script (sys/input) fills and the fighters' scripts read.
confSetGameTitle("Quorvane");
confSetLogHeader("Quorvane sample game, version " + globalGetGameVersion());

// Flags: 1 optional, 2 direction, 4 analog-capable. Default keys are
// DirectInput scan codes.
const kDirection = 2;
const kOptional = 1;
confSetInputType(0, "Fighter");
confAddInputButton(0, "Up", kDirection, 0xC8);      // cursor up
confAddInputButton(0, "Down", kDirection, 0xD0);    // cursor down
confAddInputButton(0, "Left", kDirection, 0xCB);    // cursor left
confAddInputButton(0, "Right", kDirection, 0xCD);   // cursor right
confAddInputButton(0, "Punch", 0, 0x2C);            // Z
confAddInputButton(0, "Kick", 0, 0x2D);             // X
confAddInputButton(0, "Guard", 0, 0x2E);            // C
confAddInputButton(0, "Shot", 0, 0x2F);             // V
confAddInputButton(0, "Special", kOptional, 0x30);  // B: the time-stop move
confAddInputButton(0, "Start", 0, 0x1C);            // Enter
confSetInputPadCount(2);
