"""Models of the sample game made of simple shapes: the readable model
descriptions of game/ (NAME.model.json) turned into the descriptions that
tools/make-vqo writes as object files.

A model description:

  name        the object's name
  parts       list of parts: {name, shapes, bones}; a part's own shapes hang
              on its root, each bone {name, pivot: [x, y, z], shapes,
              children} turns its shapes and its child bones about its pivot
              (every vertex weighs 1.0 on one bone, so a part with bones is
              a skinned mesh); pivots and shapes are in the model's own
              space at rest, whatever the bone's parent
  shapes      {box: {centre, size}} | {sky: {centre, size}} (a box seen from
              inside, for a backdrop) | {capsule: {from, to, radius}} |
              {plane: {centre, size: [w, d]}} with "colour" "RRGGBB" |
              {checker: {centre, size: [w, d], tiles: n, colours: [a, b]}}
  collisions  list of {name, type, on (bool), spheres: [{part, bone, centre,
              radius}]} (part and bone by name; bone "" is the part's root)
  anims       list of {name, lastFrame, loopFrame, events, poses: {frame:
              {bone: [rx, ry, rz] degrees or {rot, move}}}}; every bone of
              every part gets a motion with a key at each pose frame (bones
              a pose leaves out keep their rest pose at that frame). A key's
              position is the bone's move from its rest place: the engine
              adds the pivot itself, so that the bone turns about it

Units are world units (1.0 = 1024 game units), y up, z forward. Triangles
wind clockwise seen from their front, as the renderer culls.
"""
import math


def rgb(text):
    return 0xFF000000 | int(text, 16)


def quat(deg):
    """Rotation about x, then y, then z (row vectors), as a quaternion."""
    rx, ry, rz = (math.radians(a) * 0.5 for a in deg)
    qx = (math.sin(rx), 0.0, 0.0, math.cos(rx))
    qy = (0.0, math.sin(ry), 0.0, math.cos(ry))
    qz = (0.0, 0.0, math.sin(rz), math.cos(rz))

    def mul(a, b):  # Hamilton product a * b (apply b after a for row vectors)
        ax, ay, az, aw = a
        bx, by, bz, bw = b
        return (aw * bx + ax * bw + ay * bz - az * by,
                aw * by - ax * bz + ay * bw + az * bx,
                aw * bz + ax * by - ay * bx + az * bw,
                aw * bw - ax * bx - ay * by - az * bz)
    return list(mul(mul(qx, qy), qz))


class Mesh:
    """Triangles of one material: positions, normals and corners."""

    def __init__(self, colours):
        self.positions, self.normals, self.corners, self.indices = [], [], [], []
        self.colours = colours  # the part's colour list, shared

    def colour_index(self, colour):
        if colour not in self.colours:
            self.colours.append(colour)
        return self.colours.index(colour)

    def quad(self, a, b, c, d, normal, colour):
        """Corners a, b, c, d in order around the face; wound to face normal."""
        e1 = [b[i] - a[i] for i in range(3)]
        e2 = [c[i] - a[i] for i in range(3)]
        cross = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
        # The renderer culls counter-clockwise triangles, and in its
        # left-handed space a triangle is clockwise on the screen when
        # (b - a) x (c - a) points at the viewer: towards the normal.
        if sum(cross[i] * normal[i] for i in range(3)) < 0:
            a, b, c, d = a, d, c, b
        self.normals.append(list(normal))
        n = len(self.normals) - 1
        ci = self.colour_index(colour)
        first = len(self.corners)
        for p in (a, b, c, d):
            self.positions.append([round(v, 5) for v in p])
            self.corners.append([len(self.positions) - 1, n, ci, 0])
        self.indices += [first, first + 1, first + 2, first, first + 2, first + 3]
        return list(range(first, first + 4))

    def box(self, centre, size, colour, inside=False):
        cx, cy, cz = centre
        hx, hy, hz = (s * 0.5 for s in size)
        out = []
        for axis in range(3):
            for sign in (-1, 1):
                n = [0, 0, 0]
                n[axis] = sign
                u, v = [k for k in range(3) if k != axis]
                pts = []
                for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                    p = [0, 0, 0]
                    p[axis] = sign
                    p[u], p[v] = du, dv
                    pts.append([cx + p[0] * hx, cy + p[1] * hy, cz + p[2] * hz])
                out += self.quad(*pts, [-a for a in n] if inside else n, colour)
        return out

    def capsule(self, start, end, radius, colour, sides=8, rings=3):
        """An eight-sided prism from start to end with rounded caps (rings of
        a half sphere closed by a point)."""
        axis = [end[i] - start[i] for i in range(3)]
        length = math.sqrt(sum(a * a for a in axis)) or 1.0
        w = [a / length for a in axis]
        helper = [1, 0, 0] if abs(w[0]) < 0.9 else [0, 1, 0]
        u = [w[1] * helper[2] - w[2] * helper[1], w[2] * helper[0] - w[0] * helper[2], w[0] * helper[1] - w[1] * helper[0]]
        ul = math.sqrt(sum(a * a for a in u))
        u = [a / ul for a in u]
        v = [w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]]
        ring = []
        for k in range(sides):
            t = 2 * math.pi * k / sides
            ring.append([math.cos(t) * u[i] + math.sin(t) * v[i] for i in range(3)])

        def at(centre, k, level, sign):
            """Point k of cap ring `level` (0 = the prism's edge, rings = the
            tip) of the cap at centre bulging along sign * w."""
            a = math.pi * 0.5 * level / rings
            r, h = math.cos(a) * radius, math.sin(a) * radius * sign
            return [centre[i] + ring[k % sides][i] * r + w[i] * h for i in range(3)]

        out = []
        for k in range(sides):
            r0, r1 = ring[k], ring[(k + 1) % sides]
            mid = [(r0[i] + r1[i]) * 0.5 for i in range(3)]
            out += self.quad(at(start, k, 0, -1), at(start, k + 1, 0, -1), at(end, k + 1, 0, 1), at(end, k, 0, 1),
                             mid, colour)
            for centre, sign in ((start, -1), (end, 1)):
                for level in range(rings):
                    a = math.pi * 0.5 * (level + 0.5) / rings
                    normal = [mid[i] * math.cos(a) + w[i] * sign * math.sin(a) for i in range(3)]
                    # The last ring closes on the tip: a quad with two corners there.
                    out += self.quad(at(centre, k, level, sign), at(centre, k + 1, level, sign),
                                     at(centre, k + 1, level + 1, sign), at(centre, k, level + 1, sign), normal, colour)
        return out

    def plane(self, centre, size, colour):
        cx, cy, cz = centre
        hw, hd = size[0] * 0.5, size[1] * 0.5
        return self.quad([cx - hw, cy, cz - hd], [cx + hw, cy, cz - hd], [cx + hw, cy, cz + hd],
                         [cx - hw, cy, cz + hd], [0, 1, 0], colour)

    def shape(self, s):
        colour = rgb(s.get("colour", "FFFFFF"))
        if "box" in s:
            return self.box(s["box"]["centre"], s["box"]["size"], colour)
        if "sky" in s:
            return self.box(s["sky"]["centre"], s["sky"]["size"], colour, inside=True)
        if "capsule" in s:
            return self.capsule(s["capsule"]["from"], s["capsule"]["to"], s["capsule"]["radius"], colour)
        if "plane" in s:
            return self.plane(s["plane"]["centre"], s["plane"]["size"], colour)
        if "checker" in s:
            c = s["checker"]
            n, (w, d) = c["tiles"], c["size"]
            out = []
            for i in range(n):
                for j in range(n):
                    centre = [c["centre"][0] - w / 2 + w / n * (i + 0.5), c["centre"][1],
                              c["centre"][2] - d / 2 + d / n * (j + 0.5)]
                    out += self.plane(centre, [w / n, d / n], rgb(c["colours"][(i + j) % 2]))
            return out
        raise SystemExit("make-sample-game: unknown shape %r" % s)


def model(desc):
    parts, part_numbers, bone_numbers, orders = [], {}, {}, []
    for pi, part in enumerate(desc["parts"]):
        colours = []
        mesh = Mesh(colours)
        for s in part.get("shapes", []):
            mesh.shape(s)
        weight_maps = []
        part_numbers[part["name"]] = pi + 1
        # Bones are numbered in depth-first pre-order, as the engine numbers
        # its palette.
        order = []

        def make_bone(bone):
            corners = []
            for s in bone.get("shapes", []):
                corners += mesh.shape(s)
            weight_maps.append({"name": "w_" + bone["name"], "entries": [[0, c, 1.0] for c in corners]})
            order.append(bone)
            bone_numbers[(part["name"], bone["name"])] = len(order)
            return {"name": bone["name"], "weightMap": "w_" + bone["name"], "pivot": bone["pivot"],
                    "vector2": [0, 0, 0], "children": [make_bone(c) for c in bone.get("children", [])]}
        bones = [make_bone(b) for b in part.get("bones", [])]
        orders.append(order)
        centre = [0, 0, 0]
        if mesh.positions:
            centre = [sum(p[i] for p in mesh.positions) / len(mesh.positions) for i in range(3)]
        parts.append({
            "name": part["name"],
            "colors": colours,
            "texCoords": [[0, 0]],
            "materials": [{"name": part["name"] + "_m", "textureName": "", "primitiveType": 4,
                           "indices": mesh.indices, "corners": mesh.corners, "positions": mesh.positions,
                           "normals": mesh.normals, "pivot": centre}],
            "weightMaps": weight_maps,
            "bones": bones,
        })

    def bone_number(part, bone):
        if not bone:
            return 0
        return bone_numbers[(part, bone)]

    coll = []
    for group in desc.get("collisions", []):
        coll.append({"name": group["name"], "text2": "", "type": group["type"],
                     "flags": 1 if group.get("on", True) else 0,
                     "spheres": [{"part": part_numbers[s["part"]], "bone": bone_number(s["part"], s.get("bone", "")),
                                  "centre": s["centre"], "radius": s["radius"]} for s in group["spheres"]]})

    # One part group holds every part at its place.
    group = {"name": "all", "entries": [{"part": i + 1, "parentPart": 0, "parentBone": 0, "offset": [0, 0, 0]}
                                        for i in range(len(parts))]}
    anims = []
    for anim in desc.get("anims", []):
        poses = sorted(((int(f), p) for f, p in anim.get("poses", {}).items()), key=lambda x: x[0])
        motions = []
        for part, order in zip(desc["parts"], orders):
            for bone in order:
                keys = []
                for frame, pose in poses:
                    value = pose.get(bone["name"], [0, 0, 0])
                    rot, move = (value, [0, 0, 0]) if isinstance(value, list) else \
                        (value.get("rot", [0, 0, 0]), value.get("move", [0, 0, 0]))
                    keys.append({"frame": frame, "position": list(move),
                                 "rotation": quat(rot), "scale": [1, 1, 1]})
                if keys:
                    motions.append({"part": part_numbers[part["name"]],
                                    "bone": bone_number(part["name"], bone["name"]), "keys": keys})
        anims.append({"name": anim["name"], "flags": 0, "lastFrame": anim["lastFrame"],
                      "loopFrame": anim.get("loopFrame", 0), "partGroup": 1,
                      "events": anim.get("events", []), "motions": motions})
    return {"version": 13, "name": desc.get("name", "model"), "parts": parts, "partGroups": [group],
            "collGroups": coll, "anims": anims}
