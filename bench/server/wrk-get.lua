-- wrk script: GETs the search page addresses of the query mix in turn, read
-- one a line from the file named by TARGETS.
local targets = {}
for line in io.lines(os.getenv("TARGETS")) do
  targets[#targets + 1] = line
end
local next = 0
request = function()
  next = next % #targets + 1
  return wrk.format("GET", targets[next])
end
