-- wrk script: every connection plays launchers starting up, one request per connection as the
-- launcher sends them (HTTP/1.0, its header lines; the server closes, wrk connects again).
-- Arguments after "--": the package type, then the package path to fetch the first megabyte of
-- with a range request, or "none" for the start-up queries alone.
--   md5 query, text query, release query[, the package's first MiB]
-- Each thread walks the list in turn, so over a run every request comes up equally often.

local requests = {}
local turn = 0

local function launcherRequest(target, extra)
  return "GET " .. target .. " HTTP/1.0\r\n" ..
         "content-length: 0\r\n" ..
         "from: launcher@kelvarin.example\r\n" ..
         "host: 127.0.0.1\r\n" ..
         (extra or "") ..
         "user-agent: libsfml-network/2.x\r\n\r\n"
end

function init(args)
  local query = "/kelvarin/update.php?action="
  local packageType, packagePath = args[1], args[2]
  requests = {
    launcherRequest(query .. "md5&type=" .. packageType),
    launcherRequest(query .. "text"),
    launcherRequest(query .. "release&type=" .. packageType),
  }
  if packagePath ~= "none" then
    table.insert(requests, launcherRequest(packagePath, "range: bytes=0-1048575\r\n"))
  end
end

function request()
  turn = turn % #requests + 1
  return requests[turn]
end

-- One line the driver reads: counts, errors and latency percentiles in microseconds.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "kelvarin-load requests=%d duration_us=%d bytes=%d errors=%d connect=%d read=%d write=%d " ..
    "status=%d timeout=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.duration, summary.bytes,
    e.connect + e.read + e.write + e.status + e.timeout, e.connect, e.read, e.write, e.status,
    e.timeout, latency:percentile(50.0), latency:percentile(99.0)))
end
