// A stand-in for the demo server's web root, for the browser tests on a server that has
// none: serves the built app folder at /app/ with the headers its threads need (cross-
// origin isolation), compressed as a browser asks, and hands every other request to the
// demo server, so the page and the app server share one origin as they do in production.
// It offers no room socket.
import { createServer, request as httpRequest } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".data": "application/octet-stream",
};

function isolation(headers) {
  headers["Cross-Origin-Opener-Policy"] = "same-origin";
  headers["Cross-Origin-Embedder-Policy"] = "require-corp";
  headers["Cross-Origin-Resource-Policy"] = "same-origin";
  return headers;
}

// Resolves to { url, close() } once it listens (on 127.0.0.1 unless told otherwise).
// `onUpgrade(req, socket)`, when given, takes every socket upgrade instead (a test's own
// room socket).
export function startWebServer({ appDir, upstream, host = "127.0.0.1", port = 0, onUpgrade }) {
  const compressed = new Map();
  const target = new URL(upstream);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://localhost");
    if (url.pathname === "/app") {
      res.writeHead(301, { Location: "/app/" });
      res.end();
      return;
    }
    if (url.pathname.startsWith("/app/")) {
      const name = decodeURIComponent(url.pathname.slice(5)) || "index.html";
      const path = normalize(join(appDir, name));
      if (!path.startsWith(normalize(appDir) + sep) || name.split("/").some((p) => p.startsWith("."))) {
        res.writeHead(404, isolation({}));
        res.end();
        return;
      }
      let body;
      try {
        body = await readFile(path);
      } catch {
        res.writeHead(404, isolation({}));
        res.end();
        return;
      }
      const headers = isolation({
        "Content-Type": TYPES[extname(path)] || "application/octet-stream",
        "Cache-Control": name === "index.html" ? "no-cache" : "public, max-age=31536000, immutable",
        Vary: "Accept-Encoding",
      });
      const accepts = String(req.headers["accept-encoding"] || "");
      const encoding = accepts.includes("br") ? "br" : accepts.includes("gzip") ? "gzip" : "";
      if (encoding) {
        const key = path + "|" + encoding;
        if (!compressed.has(key)) {
          compressed.set(key, encoding === "br"
            ? brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 9 } })
            : gzipSync(body, { level: 9 }));
        }
        body = compressed.get(key);
        headers["Content-Encoding"] = encoding;
      }
      headers["Content-Length"] = body.length;
      res.writeHead(200, headers);
      res.end(body);
      return;
    }
    const forward = httpRequest({
      host: target.hostname, port: target.port, method: req.method, path: req.url,
      headers: { ...req.headers, host: target.host },
    }, (reply) => {
      res.writeHead(reply.statusCode, isolation({ ...reply.headers }));
      reply.pipe(res);
    });
    forward.on("error", (error) => {
      res.writeHead(502, isolation({ "Content-Type": "text/plain" }));
      res.end(String(error));
    });
    req.pipe(forward);
  });
  // The stand-in passes plain requests on, not sockets: the app's room falls back to its
  // long poll here, as it does before any server that offers no room socket.
  server.on("upgrade", (req, socket) => {
    if (onUpgrade) {
      onUpgrade(req, socket);
      return;
    }
    socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      const { port: chosen } = server.address();
      resolve({
        url: `http://${host}:${chosen}`,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
      });
    });
  });
}

// As a program (scripts/run --web, on a demo server without a web root of its own):
//   node serve.mjs --app DIR --upstream URL [--bind HOST] [--port N]
// prints "listening on URL" and serves until stopped.
if (import.meta.url === `file://${process.argv[1]}`) {
  const { parseArgs } = await import("node:util");
  const { values } = parseArgs({ options: {
    app: { type: "string" }, upstream: { type: "string" },
    bind: { type: "string", default: "127.0.0.1" }, port: { type: "string", default: "0" },
  } });
  if (!values.app || !values.upstream) {
    console.error("usage: node serve.mjs --app DIR --upstream URL [--bind HOST] [--port N]");
    process.exit(2);
  }
  const web = await startWebServer({ appDir: values.app, upstream: values.upstream,
                                     host: values.bind, port: Number(values.port) });
  console.log(`listening on ${web.url}`);
  const stop = () => web.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
