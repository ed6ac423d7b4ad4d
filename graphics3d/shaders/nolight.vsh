; "nolight": Unlit drawing in the vertex colour (sprites, stage, effects).
; Inputs: the renderer vertex (FVF 0x815E). VARIANT (0 to 4) is defined by the
; assembler: 0 is rigid, 1 to 4 skinned with that many bone weights (1 ignores
; its weight). Cw = (1, fogScale, fogOffset, 765.01); WVPt and VPt are transposed.
; Rigid:   c0 (fogScale, fogOffset, 0, -), c1-c4 WVPt
; Skinned: c0 Cw, c1-c4 VPt, palette from c5
; Bone rows are c[5 + 3 x slot].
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
dp4 r5.x, r0, c1
dp4 r5.y, r0, c2
dp4 r5.z, r0, c3
dp4 r5.w, r0, c4
mov oPos, r5
mul r6.x, r5.w, c0.x
add oFog, r6.x, c0.y
mov oD0, v4
mov oT0, v5
mov oT1, v5
mov oT2, v5
#else
; r0 = sum of w(i) x (p x M(i)), r1 likewise for the normal, unnormalised.
; Slot bytes arrive as (s2, s1, s0, s3) / 255; times 765.01 each is
; 3 x slot, the offset of the slot's rows in the palette.
mul r2, v2.zyxw, c0.w
mov a0.x, r2.x
dp4 r0.x, v0, c[a0.x + 5]
dp4 r0.y, v0, c[a0.x + 6]
dp4 r0.z, v0, c[a0.x + 7]
dp3 r1.x, v3, c[a0.x + 5]
dp3 r1.y, v3, c[a0.x + 6]
dp3 r1.z, v3, c[a0.x + 7]
#if VARIANT >= 2
mul r0.xyz, r0.xyz, v1.x
mul r1.xyz, r1.xyz, v1.x
#endif
#if VARIANT >= 2
mov a0.x, r2.y
dp4 r3.x, v0, c[a0.x + 5]
dp4 r3.y, v0, c[a0.x + 6]
dp4 r3.z, v0, c[a0.x + 7]
dp3 r4.x, v3, c[a0.x + 5]
dp3 r4.y, v3, c[a0.x + 6]
dp3 r4.z, v3, c[a0.x + 7]
mad r0.xyz, r3.xyz, v1.y, r0.xyz
mad r1.xyz, r4.xyz, v1.y, r1.xyz
#endif
#if VARIANT >= 3
mov a0.x, r2.z
dp4 r3.x, v0, c[a0.x + 5]
dp4 r3.y, v0, c[a0.x + 6]
dp4 r3.z, v0, c[a0.x + 7]
dp3 r4.x, v3, c[a0.x + 5]
dp3 r4.y, v3, c[a0.x + 6]
dp3 r4.z, v3, c[a0.x + 7]
mad r0.xyz, r3.xyz, v1.z, r0.xyz
mad r1.xyz, r4.xyz, v1.z, r1.xyz
#endif
#if VARIANT >= 4
mov a0.x, r2.w
dp4 r3.x, v0, c[a0.x + 5]
dp4 r3.y, v0, c[a0.x + 6]
dp4 r3.z, v0, c[a0.x + 7]
dp3 r4.x, v3, c[a0.x + 5]
dp3 r4.y, v3, c[a0.x + 6]
dp3 r4.z, v3, c[a0.x + 7]
mad r0.xyz, r3.xyz, v1.w, r0.xyz
mad r1.xyz, r4.xyz, v1.w, r1.xyz
#endif
mov r0.w, c0.x
; Clip position; under a perspective projection its w is the view-space
; depth d, and the fog factor is d x fogScale + fogOffset.
dp4 r5.x, r0, c1
dp4 r5.y, r0, c2
dp4 r5.z, r0, c3
dp4 r5.w, r0, c4
mov oPos, r5
mul r6.x, r5.w, c0.y
add oFog, r6.x, c0.z
mov oD0, v4
mov oT0, v5
mov oT1, v5
mov oT2, v5
#endif
