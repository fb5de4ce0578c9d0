-- wrk script: POSTs the catalogue search bodies of the query mix in turn,
-- read one a line from the file named by BODIES.
local bodies = {}
for line in io.lines(os.getenv("BODIES")) do
  bodies[#bodies + 1] = line
end
local next = 0
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
request = function()
  next = next % #bodies + 1
  return wrk.format(nil, "/KelvaneSearch", nil, bodies[next])
end
