// A point-of-sale client for the Ornika Connector, in JavaScript with Node.js's standard library
// only (Node.js 18 or later).
//
//   const { OrnikaClient } = require("./pos_client.js");
//   const client = new OrnikaClient({ host: "192.168.1.10", port: 4433, apiToken: "123456",
//                                     ca: fs.readFileSync("ca.crt") });
//   const [serial] = await client.listTSEs();
//   const session = await client.lock(serial, { wait: 60 });
//   try {
//     const response = await session.sendCommand(Buffer.from([1, 2, 3, 4]));
//     await session.writeWormStore(0, Buffer.from("receipt 42"));
//     const data = await session.readWormStore(0, 1);
//   } finally {
//     await session.unlock();
//   }
//   client.close();
//
// Every error answer of the service is asked for in its problem form (Accept:
// application/problem+json) and becomes an OrnikaError whose `code` is the problem's stable code
// ("session-ended", "tse-not-found", "tse-error" with `tseCode`, ...), so a till tells "lock
// again" from "list again" from "fix the request" by one field. docs/API.md describes the codes
// and what to do after each; this file is an example to copy and adapt.
"use strict";

const https = require("node:https");

const API = "/ornika/api/v1";
const BLOCK_SIZE = 512;
const MAX_COMMAND_BYTES = 65535;
const MAX_READ_BLOCKS = 32768;
// A request body holds at most 16 MiB and base64 makes 3 bytes 4 characters: with the 11 bytes of
// {"data":""} around it, one write carries at most 12,582,903 bytes.
const MAX_REQUEST_BODY = 16 * 1024 * 1024;
const MAX_WRITE_BYTES = Math.floor((MAX_REQUEST_BODY - '{"data":""}'.length) / 4) * 3;
const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
const PROBLEM = "application/problem+json";

// Any answer of the service other than success. `code` is the problem's code, or one of this
// client's own: "lock-timeout" (the client gave up waiting for a lock) and "unexpected-answer".
class OrnikaError extends Error {
  constructor(code, message, { status = null, problem = null, retryAfter = null, tseCode = null } = {}) {
    super(message);
    this.name = "OrnikaError";
    this.code = code;
    this.status = status;
    this.problem = problem;
    this.retryAfter = retryAfter;
    this.tseCode = tseCode;
  }
}

// The error for a failed answer; its body in the problem form, as this client asks for it.
function errorFor(status, headers, body) {
  const retryAfter = /^\d+$/.test(headers["retry-after"] || "") ? Number(headers["retry-after"]) : null;
  if ((headers["content-type"] || "").split(";")[0].trim() === PROBLEM) {
    try {
      const problem = JSON.parse(body);
      if (typeof problem.code === "string") {
        const message = problem.detail ? `${problem.title}: ${problem.detail}` : problem.title;
        const tseCode = Number.isInteger(problem.tseCode) ? problem.tseCode : null;
        return new OrnikaError(problem.code, message, { status, problem, retryAfter, tseCode });
      }
    } catch (e) {
      // not a problem object after all: an unexpected answer below
    }
  }
  return new OrnikaError("unexpected-answer", `unexpected answer ${status}: ${body.slice(0, 200)}`, { status });
}

function checkInt32(name, value) {
  if (!Number.isInteger(value) || value < INT32_MIN || value > INT32_MAX) {
    throw new RangeError(`${name} must be a 32-bit integer, not ${value}`);
  }
}

function dataBody(bytes) {
  return JSON.stringify({ data: Buffer.from(bytes).toString("base64") });
}

function dataAnswer(body) {
  let data;
  try {
    data = JSON.parse(body).data;
  } catch (e) {
    data = undefined;
  }
  if (typeof data !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 !== 0) {
    throw new OrnikaError("unexpected-answer", `not a data answer: ${body.slice(0, 200)}`, { status: 200 });
  }
  return Buffer.from(data, "base64");
}

class OrnikaClient {
  // `ca`: the certificate the till trusts, ca.crt of the installation folder (PEM text or Buffer;
  // omitted: the system's trust store).
  // `timeout`: milliseconds for every request but a lock, which waits as long as it is told to.
  constructor({ host, port = 4433, apiToken, ca, timeout = 30000, user = "ornika", localAddress } = {}) {
    this.host = host;
    this.port = port;
    this.timeout = timeout;
    this.localAddress = localAddress;
    this.authorization = "Basic " + Buffer.from(`${user}:${apiToken}`).toString("base64");
    // Kept-alive connections, as a till sends many requests.
    this.agent = new https.Agent({ keepAlive: true, ca, maxSockets: 8 });
  }

  close() {
    this.agent.destroy();
  }

  // One request: the body text of a 200 answer, or the answer's OrnikaError. `timeout` in
  // milliseconds; a request that runs out of it is abandoned with its connection.
  call(method, path, body = null, { timeout = this.timeout } = {}) {
    const headers = { Authorization: this.authorization, Accept: `application/json, ${PROBLEM}` };
    if (body !== null) {
      headers["Content-Type"] = "application/json";
      headers["Content-Length"] = Buffer.byteLength(body);
    }
    return new Promise((resolve, reject) => {
      const request = https.request(
        { host: this.host, port: this.port, method, path, headers, agent: this.agent, localAddress: this.localAddress },
        (response) => {
          const chunks = [];
          response.on("data", (chunk) => chunks.push(chunk));
          response.on("error", reject);
          response.on("end", () => {
            const text = Buffer.concat(chunks).toString("utf8");
            if (response.statusCode === 200) resolve(text);
            else reject(errorFor(response.statusCode, response.headers, text));
          });
        },
      );
      request.setTimeout(timeout, () => {
        // Closing the connection withdraws the request: a lock that was waiting is not granted
        // to nobody later.
        request.destroy(new OrnikaError("timeout", `no answer within ${timeout} ms`));
      });
      request.on("error", reject);
      request.end(body === null ? undefined : body);
    });
  }

  async listTSEs() {
    return JSON.parse(await this.call("GET", `${API}/tses`));
  }

  // The service's version, limits and the state of each TSE (docs/API.md, "Status").
  async status() {
    return JSON.parse(await this.call("GET", `${API}/status`));
  }

  // Locks the TSE and returns its Session. `wait`: seconds the service waits at most while
  // another session holds the TSE, then answers "tse-busy" (the TSE stays with its holder);
  // without it the lock waits as long as it takes. The client gives up `wait` + 10 s later in any
  // case ("lock-timeout"), closing the request's connection, which withdraws the request.
  async lock(serial, { wait } = {}) {
    const query = wait === undefined ? "" : `?wait=${wait}`;
    const limit = wait === undefined ? 24 * 3600 * 1000 : (wait + 10) * 1000;
    let body;
    try {
      body = await this.call("GET", `${API}/tse/${serial}/lock${query}`, null, { timeout: limit });
    } catch (e) {
      if (e.code === "timeout") throw new OrnikaError("lock-timeout", `TSE ${serial} was not free in time`);
      throw e;
    }
    let token;
    try {
      token = JSON.parse(body).data;
    } catch (e) {
      token = undefined;
    }
    if (!Number.isInteger(token)) throw new OrnikaError("unexpected-answer", `not a lock answer: ${body}`);
    return new Session(this, serial.toLowerCase(), token);
  }
}

// One locked TSE. Lapses 30 s after its last operation that reached the TSE; requests the
// service refuses before asking the TSE do not keep it alive.
class Session {
  constructor(client, serial, token) {
    this.client = client;
    this.serial = serial;
    this.token = token;
    this.base = `${API}/tse/${serial}/${token}`;
  }

  // Sends 1 to 65,535 bytes; resolves to the TSE's response (0 to 512 bytes).
  async sendCommand(command) {
    if (command.length < 1 || command.length > MAX_COMMAND_BYTES) {
      throw new RangeError(`a command holds 1 to ${MAX_COMMAND_BYTES} bytes, not ${command.length}`);
    }
    return dataAnswer(await this.client.call("POST", `${this.base}/sendCommand`, dataBody(command)));
  }

  // The TSE's 512-byte information block.
  async readInfo() {
    return dataAnswer(await this.client.call("GET", `${this.base}/readInfo`));
  }

  // numblocks × 512 bytes from byte `offset`.
  async readWormStore(offset, numblocks) {
    checkInt32("offset", offset);
    if (!Number.isInteger(numblocks) || numblocks < 1 || numblocks > MAX_READ_BLOCKS) {
      throw new RangeError(`numblocks must be 1 to ${MAX_READ_BLOCKS}, not ${numblocks}`);
    }
    const path = `${this.base}/readWormStore?offset=${offset}&numblocks=${numblocks}`;
    return dataAnswer(await this.client.call("GET", path));
  }

  // Writes `data` (1 to 12,582,903 bytes) at byte `offset`; the service pads it with zeros to
  // whole 512-byte blocks. Not safe to resend blindly after a lost answer on a write-once store
  // (see docs/API.md, "Retries"): read the range back first.
  async writeWormStore(offset, data) {
    checkInt32("offset", offset);
    if (data.length < 1 || data.length > MAX_WRITE_BYTES) {
      throw new RangeError(`a write holds 1 to ${MAX_WRITE_BYTES} bytes, not ${data.length}`);
    }
    await this.client.call("POST", `${this.base}/writeWormStore?offset=${offset}`, dataBody(data));
  }

  // Ends the session (answered 200 also when it had already ended).
  async unlock() {
    await this.client.call("GET", `${this.base}/unlock`);
  }
}

module.exports = {
  API,
  BLOCK_SIZE,
  MAX_COMMAND_BYTES,
  MAX_READ_BLOCKS,
  MAX_WRITE_BYTES,
  OrnikaClient,
  OrnikaError,
  Session,
  errorFor,
};

// A whole session against a running service, for a first try:
//   node examples/pos_client.js --cafile demo/install/ca.crt --token 123456 localhost
async function main(argv) {
  const fs = require("node:fs");
  const args = { port: 4433 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--port") args.port = Number(argv[++i]);
    else if (argv[i] === "--token") args.token = argv[++i];
    else if (argv[i] === "--cafile") args.cafile = argv[++i];
    else args.host = argv[i];
  }
  if (!args.host || !args.token) {
    console.error("usage: node pos_client.js [--port N] --token TOKEN [--cafile ca.crt] HOST");
    return 2;
  }
  const client = new OrnikaClient({
    host: args.host,
    port: args.port,
    apiToken: args.token,
    ca: args.cafile ? fs.readFileSync(args.cafile) : undefined,
  });
  try {
    const serials = await client.listTSEs();
    console.log("connected TSEs:", JSON.stringify(serials));
    if (serials.length === 0) return 1;
    const session = await client.lock(serials[0], { wait: 60 });
    try {
      console.log("session token:", session.token);
      const answer = await session.sendCommand(Buffer.from([1, 2, 3, 4]));
      console.log("command 01 02 03 04 answered:", answer.toString("hex").replace(/(..)(?!$)/g, "$1 "));
    } finally {
      await session.unlock();
    }
    console.log("unlocked");
    return 0;
  } catch (e) {
    console.error(`${e.code || "error"}: ${e.message}`);
    return 1;
  } finally {
    client.close();
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).then((status) => {
    process.exitCode = status;
  });
}
