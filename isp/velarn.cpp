// libkz_velarn is kz_velarn_core whole; this unit only gives the target a source.
