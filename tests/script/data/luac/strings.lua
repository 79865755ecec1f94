-- strings, escapes, long brackets and concatenation chains
local a = 'single' .. "double" .. [[long
bracket]] .. [==[with ]] inside]==]
local esc = "tab\tnewline\nquote\"backslash\\bell\a\0zero\255high"
local dec = "\65\066\0677"
local cont = "line one\
line two"
local words = {"alpha", "beta", "gamma", "delta"}
local joined = words[1] .. ", " .. words[2] .. ", " .. words[3] .. ", " .. words[4]
local n = 1 .. 2
local m = "x" .. 1 + 2 .. "y"
local pieces = a .. (esc .. dec) .. (cont .. joined)
return a, esc, dec, cont, joined, n, m, pieces
