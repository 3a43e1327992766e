# The board fixture and failure reports of varnok_sim.
pytest_plugins = ["varnok_sim.pytest_plugin"]
