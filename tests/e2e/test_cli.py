"""The command line: version, echo in its three forms, and configuration layering."""

import json

import pytest

DEFAULT_PATH = "/etc/zentavorix/platform/plugins/file-json/config.json"
HEADER = f"ENV prefix: zentavorix_plugin_json \nDefault config path: {DEFAULT_PATH}\n"

DEFAULTS = {
    "ConfigEmbedding": {},
    "DiscoveryID": 0,
    "database": {"max_idle_connections": 10, "max_opened_connections": 10},
    "debug": {"skip_cert_verify": False},
    "discovery": {"url": "http://127.0.0.1:6011"},
    "http": {"host": "127.0.0.1", "max_header_size": 0, "port": 6059, "read_timeout": 0},
    "log": {"lvl": 4, "path": "/tmp/platform/file-json.log", "with_response": False},
    "module": {"back_url": "http://127.0.0.1:6059"},
    "path": {"tmp_storage": ""},
    "rabbit_mq": {
        "host": "127.0.0.1",
        "password": "********",
        "port": "5672",
        "user": "guest",
        "vhost": "",
    },
}


def echo_json(result):
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(HEADER)
    return json.loads(result.stdout[len(HEADER):])


def test_version_prints_the_embedded_version_after_loading_configuration(run):
    result = run("version")
    assert result.returncode == 0
    assert result.stdout == "Version: 2.7.1\n"
    assert f'msg="Using config file: {DEFAULT_PATH}"' in result.stderr
    assert "level=error" in result.stderr  # the default file does not exist here


@pytest.mark.parametrize("format_args", [[], ["--format", "json"], ["--format", "other"]])
def test_echo_json_shows_defaults_with_password_masked(run, format_args):
    result = run("echo", *format_args, env={"ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD": "s3cr3t"})
    assert echo_json(result) == DEFAULTS
    assert result.stdout.endswith("}\n")
    assert '\n    "ConfigEmbedding": {},\n    "DiscoveryID": 0,\n' in result.stdout
    assert "s3cr3t" not in result.stdout + result.stderr


def test_echo_env_prints_one_line_per_key(run):
    result = run("echo", "--format", "env")
    assert result.returncode == 0
    lines = result.stdout[len(HEADER):].splitlines()
    assert len([line for line in lines if line]) == 19
    assert "ZENTAVORIX_PLUGIN_JSON_DISCOVERYID=0" in lines
    assert "ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=********" in lines
    assert not any("CONFIGEMBEDDING" in line for line in lines)


def test_echo_yaml_is_block_style_with_sorted_keys(run):
    result = run("echo", "--format", "yaml")
    assert result.returncode == 0
    body = result.stdout[len(HEADER):]
    assert body.startswith("ConfigEmbedding: {}\nDiscoveryID: 0\ndatabase:\n  max_idle_connections: 10\n")
    assert '\nrabbit_mq:\n  host: 127.0.0.1\n  password: "********"\n  port: "5672"\n' in body


def test_environment_beats_file_and_empty_variable_counts(run, tmp_path):
    (tmp_path / "config.json").write_text(
        json.dumps({"http": {"port": 8000}, "log": {"with_response": True}}))
    result = run("--config", "config.json", "echo", env={
        "ZENTAVORIX_PLUGIN_JSON_HTTP_PORT": "7000",
        "ZENTAVORIX_PLUGIN_JSON_LOG_WITH_RESPONSE": "",
    })
    settings = echo_json(result)
    assert settings["http"]["port"] == 7000
    assert settings["log"]["with_response"] is False
    assert settings["module"]["back_url"] == "http://127.0.0.1:6059"
    assert f'msg="Using config file: {tmp_path}/config.json"' in result.stderr
    assert "level=error" not in result.stderr


def test_upper_case_keys_and_yaml_files_are_read(run, tmp_path):
    (tmp_path / "upper.json").write_text('{"HTTP": {"PORT": 8001}, "LOG": {"LVL": 5}}')
    settings = echo_json(run("echo", "--config", "upper.json"))
    assert (settings["http"]["port"], settings["log"]["lvl"]) == (8001, 5)

    (tmp_path / "config.yaml").write_text("http:\n  host: 0.0.0.0\nrabbit_mq:\n  port: 5673\n")
    settings = echo_json(run("--config", str(tmp_path / "config.yaml"), "echo"))
    assert (settings["http"]["host"], settings["rabbit_mq"]["port"]) == ("0.0.0.0", "5673")


@pytest.mark.parametrize("command", [["version"], ["echo"], ["echo", "--format", "env"]])
def test_unconvertible_value_stops_every_command(run, command):
    result = run(*command, env={"ZENTAVORIX_PLUGIN_JSON_HTTP_PORT": "not-a-number"})
    assert result.returncode == 1
    assert result.stdout == ""
    assert "level=fatal" in result.stderr
    assert "tools ConfigEmbedding Init Unmarshal failed: " in result.stderr


def test_command_line_errors(run):
    no_command = run()
    assert (no_command.returncode, no_command.stdout) == (1, "")
    assert run("unknown").returncode != 0
    assert run("echo", "--format").returncode != 0
    help_text = run("--help")
    assert help_text.returncode == 0
    for text in ("--config", "Config path", "run", "Run server", "echo config", "Version"):
        assert text in help_text.stdout
    assert "What format to use for output: env/yaml/json" in run("echo", "--help").stdout
