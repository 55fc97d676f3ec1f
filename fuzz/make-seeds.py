#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/. Run again after changing it;
the seeds are committed, so a fuzz run never depends on this script."""
import io
import json
import os
import stat
import struct
import zipfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- envelope_round_trip: a mode byte, then field records (kind, name, value) --------
def text(s):
    b = s.encode("utf-8")
    return bytes([len(b)]) + b


write("envelope_round_trip", "quoted-and-secret",
      b"\x00" + b"\x01\x00" + text("tok-4f1e") + b"\x00\x02" + text("2001") +
      b"\x00\x0e" + text("it's \\ & + % = 中文"))
write("envelope_round_trip", "numbers-and-list",
      b"\x00" + b"\x02\x06" + struct.pack(">q", 12) + b"\x03\x0b\x03" +
      struct.pack(">q", 12) + struct.pack(">q", 15) + struct.pack(">q", -20) +
      b"\x04" + struct.pack(">q", 3) + b"\x06\x0f" + text("13800000000"))
write("envelope_round_trip", "long-value", b"\x00" + b"\x80\x0d" + text("x" * 200) + b"\x0b")
write("envelope_round_trip", "binding-members",
      b"\x01" + json.dumps({"thirdUid": "wx-1", "thirdName": "小桃 it's", "gmtCreate": 1514764800,
                             "sex": 1.5, "extra": {"a": [1]}}, ensure_ascii=False).encode())

# --- room_messages: a scene byte, then one message per line --------------------------
def room(kind, **more):
    m = {"action": "NOTIFICATION", "messageType": kind, "nickName": "阿花",
         "senderUserId": "20002"}
    m.update(more)
    return json.dumps(m, ensure_ascii=False)


write("room_messages", "join-chat-leave", "\x01" + "\n".join([
    room("PLAYER_JOIN_ROOM"), room("PLAYER_CHAT", chatText="你好"),
    room("PLAYER_LEAVE_ROOM")]))
write("room_messages", "queue-and-catch", "\x01" + "\n".join([
    room("UPDATE_PLAY_QUEUE", exraJson={"userIdQueue": ["10001"]}),
    room("UPDATE_PLAY_QUEUE", exraJson=json.dumps({"userIdQueue": []})),
    room("PLAYER_CATCH_RESULT", exraJson={"playResult": "T"})]))
write("room_messages", "results", "\x03" + "\n".join([
    room("PLAY_RESULT", exraJson=json.dumps({"playResult": "F", "saleQualify": 1})),
    room("PLAY_RESULT", exraJson={"playResult": "T"}),
    room("PLAY_RESULT", exraJson={"playResult": "F", "saleQualify": "2"})]))
write("room_messages", "not-a-message", "\x00" + "\n".join(["", "null", "{\"action\":1}", "[]"]))

# --- dao_replies: an endpoint byte, a status byte, then the body ---------------------
ENDPOINTS = ["getSystemConfig", "genUser", "bindingUser", "hxImOAuth", "queryUserScore",
             "queryDoll", "queryMachine", "startGame", "dollCommand", "leftGameQueue",
             "addAccusation", "queryDollAction", "queryScoreDetail", "changeDiscountCode",
             "changePromCode", "dollPayOther", "sendDoll", "querySendInfo",
             "queryAlipayOrderInfo", "queryWepayOrderInfo", "queryNewDetail"]
ok = {"success": True, "resultCode": "00000", "resultDesc": "操作成功", "resultView": "操作成功"}
bodies = {
    "getSystemConfig": dict(ok, systemConfigs=[
        {"configId": "NEW_BUILD_VERSION", "configContent": "100"},
        {"configId": "PAY_IS_ALIPAY", "configContent": "T"},
        {"configId": "DOLL_BANNER", "configContent": [{"bannerType": "ROOM"}]}]),
    "genUser": dict(ok, userId=10001, userToken="t-1", gmtCreate="2018-01-01 00:00:00"),
    "bindingUser": dict(ok, bindingUserModel={"userId": 10001, "userToken": "t-2"}),
    "queryUserScore": dict(ok, resultList=[{"scoreType": "crystal", "scoreValue": 45}]),
    "queryDoll": dict(ok, dollItemModels=[
        {"name": "蜂蜜小熊", "takeCry": 20, "bizType": 1, "imgDetail": "180x205",
         "machineModels": [{"machineId": 2001, "machineStatus": "FREE"}]},
        {"name": "兔兔", "takeCry": "15", "price": 6, "weight": 2}]),
    "queryMachine": dict(ok, dollMachine={"machineStatus": "FREE"}),
    "queryDollAction": dict(ok, hasNextPage=True, dollActions=[
        {"actionId": 1, "itemId": 1, "actionResult": "SUCCESS", "itemStatus": "HOLD",
         "gmtCreate": "2018-01-01 00:00:00"}]),
    "queryScoreDetail": dict(ok, hasNextPage=False, scoreDetails=[
        {"scoreValue": -20, "gmtCreate": "2018-01-01 00:00:00", "eventType": "GAME",
         "eventTypeId": 1}]),
    "dollPayOther": dict(ok, payOrder=20180101),
    "querySendInfo": dict(ok, sendInfo={"orderTime": "2018-01-01 00:00:00",
                                        "sendStatus": "SEND", "expressNo": "SF1"}),
    "queryNewDetail": dict(ok, scoreDetails=[{"eventTypeId": 1}]),
}
for i, name in enumerate(ENDPOINTS):
    body = bodies.get(name, ok)
    write("dao_replies", name, bytes([i, 0]) + json.dumps(body, ensure_ascii=False).encode())
write("dao_replies", "refused", bytes([7, 0]) + json.dumps(
    {"success": False, "resultCode": "10001", "resultDesc": "余额不足"}, ensure_ascii=False).encode())
write("dao_replies", "server-error", bytes([4, 10]) + b"<html>500</html>")
write("dao_replies", "no-content", bytes([12, 5]))
# Cut off: the status byte's top bit. A whole success and a refusal that never arrived whole.
write("dao_replies", "cut-off-success", bytes([0, 0x80]) + json.dumps(
    bodies["getSystemConfig"], ensure_ascii=False).encode())
write("dao_replies", "cut-off-refusal", bytes([7, 0x80 | 9]) + json.dumps(
    {"success": False, "resultDesc": "余额不足"}, ensure_ascii=False).encode())
write("dao_replies", "refused-without-words", bytes([13, 0]) + b'{"success":false}')
write("dao_replies", "success-as-text", bytes([15, 0]) + b'{"success":"true","resultDesc":"x"}')

# --- layout_loader: the packaged layouts and the ui tests' fixture -------------------
for folder in [os.path.join(ROOT, "..", "res", "layouts"),
               os.path.join(ROOT, "..", "tests", "ui", "layouts")]:
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json") and os.path.getsize(os.path.join(folder, name)) <= 6000:
            with open(os.path.join(folder, name), "rb") as f:
                write("layout_loader", name, f.read())

# --- preferences_reader --------------------------------------------------------------
write("preferences_reader", "kinds", json.dumps(
    {"userId": "10001", "musicSwitcher": False, "isShowShareLayer": 1, "crystal": "45",
     "queryUserScoresResponse": json.dumps(ok)}, indent=2) + "\n")
write("preferences_reader", "empty-object", "{}\n")
write("preferences_reader", "half-written", '{\n  "userId": "10001",\n  "crys')
write("preferences_reader", "wrong-kind", '{"userId": 10001.5, "list": [1]}')
write("preferences_reader", "too-big-number", '{"n": 18446744073709551615}')

# --- server_request: a choice byte (bit 0: room form; the rest: content type), body --
def form(envelope):
    from urllib.parse import quote
    return "requestData=" + quote(envelope, safe="-._~")


write("server_request", "quoted", b"\x00" + form(
    "{'userToken':'t-1', 'machineId':'2001', 'actionIds':[12,15], 'pageNum': 3}").encode())
write("server_request", "binding", b"\x02" + form(
    json.dumps({"thirdUid": "wx-1", "gmtCreate": 1514764800, "x": [1]})).encode())
write("server_request", "escapes", b"\x00" + form("{'memo':'it\\'s \\\\ 中文'}").encode())
# A lone surrogate (U+D800 as three bytes) is no UTF-8, in the envelope and in the room form.
write("server_request", "surrogate", b"\x00requestData=%7B%27memo%27%3A%27%ED%A0%80%27%7D")
write("server_request", "room-surrogate", b"\x01machineId=2001&chatText=%ED%A0%80")
write("server_request", "room-form", b"\x01" + "machineId=2001&userToken=t-1&chatText=%E4%BD%A0".encode())
write("server_request", "bad-percent", b"\x00requestData=%4")


# --- pack_unpack: the hostile packs of the unpacker's tests, and a good one ---------
# Beside the seeds, fuzz/manifests/pack_unpack.json says what each seed must unpack to:
# every file with its bytes (hex), or null for a pack that must be refused. The target
# finds a seed's entry by the FNV-1a hash of its bytes.
manifest = {}


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return "%016x" % h


def expect(name, files):
    with open(os.path.join(ROOT, "corpus", "pack_unpack", name), "rb") as f:
        data = f.read()
    manifest[fnv1a64(data)] = {"seed": name, "files": None if files is None else
                               {path: content.hex() for path, content in files.items()}}


def pack(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode, compressed in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED if compressed else zipfile.ZIP_STORED
            z.writestr(info, data)
    return buf.getvalue()


GOOD = ("assetUpdate/res/ok.txt", b"ok", 0o100644, True)
write("pack_unpack", "good", pack([
    ("assetUpdate/", b"", 0o040755, False), GOOD,
    ("assetUpdate/res/config/downloadURL.json", b'{"version":"2"}', 0o100644, True),
    ("assetUpdate/src/..main.lua", b"-- dots", 0o100755, False)]))
for label, name in [("dotdot", "../x"), ("dotdot-inside", "a/../../x"), ("absolute", "/tmp/x"),
                    ("backslash", "..\\x"), ("drive", "C:x"), ("sibling", "../staging-evil/x"),
                    ("empty-component", "assetUpdate//x"), ("outside-folder", "other/x"),
                    ("up-to-the-scratch-root", "assetUpdate/../../../x"),
                    ("up-past-the-scratch-root", "assetUpdate/../../../../pelora-escaped-x")]:
    write("pack_unpack", label, pack([GOOD, (name, b"x", 0o100644, True)]))
write("pack_unpack", "symlink-then-file", pack([
    GOOD, ("assetUpdate/link", b"/tmp", 0o120777, False),
    ("assetUpdate/link/escaped", b"x", 0o100644, True)]))
write("pack_unpack", "device", pack([GOOD, ("assetUpdate/dev", b"", 0o020644, False)]))
write("pack_unpack", "entry-too-big", pack([GOOD, ("assetUpdate/big", b"b" * 9000, 0o100644, True)]))
write("pack_unpack", "too-many", pack([(f"assetUpdate/f{i}", b"x", 0o100644, False) for i in range(17)]))
liar = bytearray(pack([GOOD, ("assetUpdate/liar", b"L" * 5000, 0o100644, False)]))
for sig, size_at, name_at in [(b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)]:
    at = liar.find(sig)
    while at != -1:
        if liar[at + name_at:at + name_at + 16] == b"assetUpdate/liar":
            liar[at + size_at:at + size_at + 4] = struct.pack("<I", 10)
        at = liar.find(sig, at + 4)
write("pack_unpack", "understated-size", bytes(liar))
whole = pack([GOOD, ("assetUpdate/b", b"b" * 800, 0o100644, True)])
write("pack_unpack", "truncated", whole[:len(whole) // 2])
checksum = bytearray(pack([GOOD, ("assetUpdate/c.txt", b"checksum me", 0o100644, False)]))
at = checksum.find(b"checksum me")
checksum[at:at + 11] = b"CHECKSUM ME"
write("pack_unpack", "bad-checksum", bytes(checksum))
write("pack_unpack", "not-a-zip", b"<html>502 Bad Gateway</html>")
expect("good", {"assetUpdate/res/ok.txt": b"ok",
                "assetUpdate/res/config/downloadURL.json": b'{"version":"2"}',
                "assetUpdate/src/..main.lua": b"-- dots"})
for refused in ["dotdot", "dotdot-inside", "absolute", "backslash", "drive", "sibling",
                "empty-component", "outside-folder", "up-to-the-scratch-root",
                "up-past-the-scratch-root", "symlink-then-file", "device",
                "entry-too-big", "too-many", "understated-size", "truncated", "bad-checksum",
                "not-a-zip"]:
    expect(refused, None)
os.makedirs(os.path.join(ROOT, "manifests"), exist_ok=True)
with open(os.path.join(ROOT, "manifests", "pack_unpack.json"), "w") as f:
    json.dump(manifest, f, indent=1, sort_keys=True)
    f.write("\n")
