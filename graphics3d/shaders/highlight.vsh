; "highlight": Lit surface with a highlight lookup on stage 1 from the eye vector.
; Inputs: the renderer vertex (FVF 0x815E). VARIANT (0 to 4) is defined by the
; assembler: 0 is rigid, 1 to 4 skinned with that many bone weights (1 ignores
; its weight). Cw = (1, fogScale, fogOffset, 765.01); WVPt and VPt are transposed.
; Rigid:   c0 (Lm, highlight), c1 color0, c2 color1, c3 (E, 0.5), c4 fog, c5-c8 WVPt
; Skinned: c0 Cw, c1 (L, highlight), c2 color0, c3 color1, c4 (E, 0.5), c5-c8 VPt, palette from c9
; Bone rows are c[9 + 3 x slot].
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
#if VARIANT == 0
mov r0, v0
mov r1, v3
; Clip position; under a perspective projection its w is the view-space
; depth d, and the fog factor is d x fogScale + fogOffset.
dp4 r5.x, r0, c5
dp4 r5.y, r0, c6
dp4 r5.z, r0, c7
dp4 r5.w, r0, c8
mov oPos, r5
mul r6.x, r5.w, c4.x
add oFog, r6.x, c4.y
dp3 r7.x, r1, c0
mov r7.x, -r7.x
sub r7.y, r7.x, r7.x
max r7.x, r7.x, r7.y
mov r8, c1
mad r8, c2, r7.x, r8
mul oD0, r8, v4
mov oT0, v5
dp3 r9.x, r1, c3
add r9.x, r9.x, c3.w
mov r9.y, c3.w
mov oT1, r9.xyyy
mov oT2, v5
#else
; r0 = sum of w(i) x (p x M(i)), r1 likewise for the normal, unnormalised.
; Slot bytes arrive as (s2, s1, s0, s3) / 255; times 765.01 each is
; 3 x slot, the offset of the slot's rows in the palette.
mul r2, v2.zyxw, c0.w
mov a0.x, r2.x
dp4 r0.x, v0, c[a0.x + 9]
dp4 r0.y, v0, c[a0.x + 10]
dp4 r0.z, v0, c[a0.x + 11]
dp3 r1.x, v3, c[a0.x + 9]
dp3 r1.y, v3, c[a0.x + 10]
dp3 r1.z, v3, c[a0.x + 11]
#if VARIANT >= 2
mul r0.xyz, r0.xyz, v1.x
mul r1.xyz, r1.xyz, v1.x
#endif
#if VARIANT >= 2
mov a0.x, r2.y
dp4 r3.x, v0, c[a0.x + 9]
dp4 r3.y, v0, c[a0.x + 10]
dp4 r3.z, v0, c[a0.x + 11]
dp3 r4.x, v3, c[a0.x + 9]
dp3 r4.y, v3, c[a0.x + 10]
dp3 r4.z, v3, c[a0.x + 11]
mad r0.xyz, r3.xyz, v1.y, r0.xyz
mad r1.xyz, r4.xyz, v1.y, r1.xyz
#endif
#if VARIANT >= 3
mov a0.x, r2.z
dp4 r3.x, v0, c[a0.x + 9]
dp4 r3.y, v0, c[a0.x + 10]
dp4 r3.z, v0, c[a0.x + 11]
dp3 r4.x, v3, c[a0.x + 9]
dp3 r4.y, v3, c[a0.x + 10]
dp3 r4.z, v3, c[a0.x + 11]
mad r0.xyz, r3.xyz, v1.z, r0.xyz
mad r1.xyz, r4.xyz, v1.z, r1.xyz
#endif
#if VARIANT >= 4
mov a0.x, r2.w
dp4 r3.x, v0, c[a0.x + 9]
dp4 r3.y, v0, c[a0.x + 10]
dp4 r3.z, v0, c[a0.x + 11]
dp3 r4.x, v3, c[a0.x + 9]
dp3 r4.y, v3, c[a0.x + 10]
dp3 r4.z, v3, c[a0.x + 11]
mad r0.xyz, r3.xyz, v1.w, r0.xyz
mad r1.xyz, r4.xyz, v1.w, r1.xyz
#endif
mov r0.w, c0.x
; Clip position; under a perspective projection its w is the view-space
; depth d, and the fog factor is d x fogScale + fogOffset.
dp4 r5.x, r0, c5
dp4 r5.y, r0, c6
dp4 r5.z, r0, c7
dp4 r5.w, r0, c8
mov oPos, r5
mul r6.x, r5.w, c0.y
add oFog, r6.x, c0.z
dp3 r7.x, r1, c1
mov r7.x, -r7.x
sub r7.y, r7.x, r7.x
max r7.x, r7.x, r7.y
mov r8, c2
mad r8, c3, r7.x, r8
mul oD0, r8, v4
mov oT0, v5
dp3 r9.x, r1, c4
add r9.x, r9.x, c4.w
mov r9.y, c4.w
mov oT1, r9.xyyy
mov oT2, v5
#endif
