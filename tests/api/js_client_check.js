// The JavaScript example client (examples/pos_client.js) against the real service, which
// js_client_test.py starts: a whole session, its size checks, the bounded lock wait, and each
// documented error by its problem code. Node.js's own test runner; the environment names the
// service (ORNIKA_PORT, ORNIKA_TOKEN, ORNIKA_CAFILE), its TSEs (ORNIKA_SERIAL, ORNIKA_BUSY,
// ORNIKA_FAULTY) and the faulty TSE's folder (ORNIKA_FAULTY_FOLDER).
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");

const pos = require(path.join(process.env.ORNIKA_EXAMPLES, "pos_client.js"));

const SERIAL = process.env.ORNIKA_SERIAL;
const BUSY = process.env.ORNIKA_BUSY;
const FAULTY = process.env.ORNIKA_FAULTY;

function client(options = {}) {
  return new pos.OrnikaClient({
    host: "localhost",
    port: Number(process.env.ORNIKA_PORT),
    apiToken: process.env.ORNIKA_TOKEN,
    ca: fs.readFileSync(process.env.ORNIKA_CAFILE),
    ...options,
  });
}

function setFaults(control) {
  fs.writeFileSync(path.join(process.env.ORNIKA_FAULTY_FOLDER, "SIM_CONTROL.json"), JSON.stringify(control));
}

async function rejectsWith(promise, code, check = () => {}) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.code, code, e.message);
    check(e);
    return true;
  });
}

test("a whole session", async () => {
  const c = client();
  try {
    assert.deepEqual((await c.listTSEs()).sort(), [SERIAL, BUSY, FAULTY].sort());
    const session = await c.lock(SERIAL.toUpperCase(), { wait: 5 });
    assert.deepEqual(await session.sendCommand(Buffer.from([1, 2, 3, 4])), Buffer.from([1, 2, 3, 4]));
    assert.equal((await session.readInfo()).length, 512);
    await session.writeWormStore(1000, Buffer.from("receipt 42"));
    assert.equal((await session.readWormStore(1000, 1)).subarray(0, 10).toString(), "receipt 42");
    // The largest write the body limit lets through, and the zero padding behind it.
    const big = Buffer.alloc(pos.MAX_WRITE_BYTES, 0x5a);
    await session.writeWormStore(0, big);
    const blocks = Math.ceil(big.length / pos.BLOCK_SIZE);
    const stored = await session.readWormStore(0, blocks);
    assert.ok(stored.subarray(0, big.length).equals(big));
    assert.ok(stored.subarray(big.length).equals(Buffer.alloc(blocks * pos.BLOCK_SIZE - big.length)));
    const status = await c.status();
    const held = status.tses.find((t) => t.serialNumber === SERIAL);
    assert.equal(held.locked, true);
    assert.ok(held.sessionTimeLeftMs > 0 && held.sessionTimeLeftMs <= status.limits.sessionTimeoutMs);
    assert.equal(status.limits.maxWriteBytes, pos.MAX_WRITE_BYTES);
    await session.unlock();
    await rejectsWith(session.readInfo(), "session-ended");
    const second = await c.lock(SERIAL);
    assert.equal(second.token, session.token + 1);
    // The first session's token while the second holds the TSE: still a session that ended.
    await rejectsWith(session.readInfo(), "session-ended", (e) => assert.equal(e.status, 404));
    await second.unlock();
  } finally {
    c.close();
  }
});

test("size checks come before the request", async () => {
  const c = client();
  try {
    const session = await c.lock(SERIAL);
    const refused = [
      () => session.sendCommand(Buffer.alloc(0)),
      () => session.sendCommand(Buffer.alloc(65536)),
      () => session.readWormStore(0, 0),
      () => session.readWormStore(0, 32769),
      () => session.readWormStore(2 ** 31, 1),
      () => session.writeWormStore(0, Buffer.alloc(0)),
      () => session.writeWormStore(0, Buffer.alloc(pos.MAX_WRITE_BYTES + 1)),
      () => session.writeWormStore(-(2 ** 31) - 1, Buffer.from("x")),
    ];
    for (const call of refused) await assert.rejects(call(), RangeError);
    // The longest command passes (the simulated TSE echoes at most 512 bytes).
    assert.deepEqual(await session.sendCommand(Buffer.alloc(65535, 0x78)), Buffer.alloc(512, 0x78));
    await session.unlock();
  } finally {
    c.close();
  }
});

test("a bounded lock wait leaves the TSE with its holder", async () => {
  const holder = client();
  const other = client();
  try {
    const session = await holder.lock(BUSY);
    await rejectsWith(other.lock(BUSY, { wait: 0 }), "tse-busy", (e) => assert.equal(e.status, 409));
    await rejectsWith(other.lock(BUSY, { wait: 1 }), "tse-busy");
    await session.sendCommand(Buffer.from([9]));
    await session.unlock();
    const next = await other.lock(BUSY, { wait: 5 });
    assert.equal(next.token, session.token + 1);
    await next.unlock();
  } finally {
    holder.close();
    other.close();
  }
});

test("each documented error by its problem code", async () => {
  const c = client();
  try {
    await rejectsWith(client({ apiToken: "000000" }).listTSEs(), "unauthorized", (e) => assert.equal(e.status, 401));
    await rejectsWith(c.lock("0123456789abcdef"), "tse-not-found");
    const session = await c.lock(SERIAL);
    const stale = new pos.Session(c, SERIAL, session.token + 5);
    await rejectsWith(stale.readInfo(), "session-token-invalid");
    // Beyond the simulated store: refused by the TSE itself, with its code.
    await rejectsWith(session.readWormStore(64 * 1024 * 1024, 1), "tse-error", (e) => assert.equal(e.tseCode, 1));
    await rejectsWith(c.call("GET", `${session.base}/sendCommand`), "unknown-action");
    await rejectsWith(c.call("POST", `${session.base}/sendCommand`, '{"data":""}'), "bad-request-data");
    await rejectsWith(c.call("POST", `${session.base}/sendCommand`, "not json"), "bad-request-data");
    await rejectsWith(c.call("GET", `${session.base}/readWormStore?offset=x&numblocks=1`), "bad-request-data");
    await session.unlock();
    await rejectsWith(c.call("GET", `${pos.API}/nothing`), "not-found");
    await rejectsWith(c.call("POST", `${pos.API}/tses`, "{}"), "method-not-allowed");

    const faulty = await c.lock(FAULTY);
    for (const code of [-2, 7, 3]) {
      setFaults({ fail: { sendCommandWithLength: code } });
      await rejectsWith(faulty.sendCommand(Buffer.from([1])), "tse-error", (e) => assert.equal(e.tseCode, code));
    }
    setFaults({});
    await faulty.unlock();

    // A guessing address is refused, whatever its token, until Retry-After has passed.
    const guesser = { localAddress: "127.0.0.4" };
    for (let i = 0; i < 10; i++) {
      await rejectsWith(client({ ...guesser, apiToken: "999999" }).listTSEs(), "unauthorized");
    }
    await rejectsWith(client(guesser).listTSEs(), "too-many-failures", (e) => {
      assert.ok(e.retryAfter >= 1 && e.retryAfter <= 60);
    });
  } finally {
    c.close();
  }
});

test("the certificate is checked", async () => {
  const c = client({ ca: undefined });
  try {
    await assert.rejects(c.listTSEs(), (e) => /certificate/i.test(e.message) || /CERT|SELF_SIGNED/.test(e.code));
  } finally {
    c.close();
  }
});
